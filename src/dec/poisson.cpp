/*
 * Solves Laplacian(x) = f on a mesh by preconditioned conjugate gradients. The answer has zero
 * mean when no vertex is pinned, and takes given Dirichlet values on a pinned set otherwise.
 * with_dirichlet builds everything once: the mass-scaled stiffness K, the pinned mask, a Jacobi
 * diagonal, an IC(0) factor and a shifted Cholesky factor. It then picks Cholesky if that was
 * built, else IC(0), else Jacobi. The nested System routes pcg_solve's products and
 * preconditioning back through apply_a_into and precondition_into. Each solve entry fills ws.b,
 * runs pcg_solve, then removes the mean or restores the pinned entries.
 */
#include "dec/poisson.hpp"

#include <algorithm>
#include <cmath>

#include "core/internal_fault.hpp"
#include "dec/ichol.hpp"
#include "dec/shifted_cholesky.hpp"

namespace kestrin::dec {

namespace {

void subtract_mean(Eigen::VectorXd& v) {
    // An empty vector is left alone, so the mean never divides by zero.
    if (v.size() == 0) return;
    const double mean = v.sum() / static_cast<double>(v.size());
    v.array() -= mean;
}

}  // namespace

// The iteration's view of the solver: A and P as built, the pinned rows
// fixed, Eigen's inner product. Without pins A is singular on the constants;
// keeping b, r, z (and so p and x) at zero mean confines the iteration to
// the subspace where it is definite.
struct PoissonSolver::System {
    const PoissonSolver& s;
    bool zero_mean;
    void apply(const Eigen::VectorXd& p, Eigen::VectorXd& q) const { s.apply_a_into(p, q); }
    void precondition(const Eigen::VectorXd& r, Eigen::VectorXd& z) const { s.precondition_into(r, z); }
    void project(Eigen::VectorXd& v) const {
        if (zero_mean) subtract_mean(v);
    }
    double dot(const Eigen::VectorXd& a, const Eigen::VectorXd& b) const { return a.dot(b); }
    const std::vector<std::uint8_t>& fixed() const { return s.is_pinned_; }
};

// Example: 1000 vertices allow 10100 iterations, and an empty mesh still allows 100.
std::size_t PoissonSolver::max_iterations() const { return 10 * n_ + 100; }

PoissonSolver::PoissonSolver(PoissonSolver&&) noexcept = default;
PoissonSolver& PoissonSolver::operator=(PoissonSolver&&) noexcept = default;
PoissonSolver::~PoissonSolver() = default;

PoissonSolver PoissonSolver::with_dirichlet(const Operators& ops, const std::vector<std::size_t>& pinned) {
    PoissonSolver s;
    const SparseMatrix& lap = ops.laplace_beltrami;
    require(lap.rows() == lap.cols(), "Poisson solver: the Laplace-Beltrami operator is not square");
    s.n_ = static_cast<std::size_t>(lap.rows());
    require(static_cast<std::size_t>(ops.star0.size()) == s.n_, "Poisson solver: star0 length differs from the mesh");
    s.mass_ = ops.star0;
    // K = diag(m) L keeps every stored entry of L, scaled by its row's mass.
    s.stiffness_ = RowSparse(s.mass_.asDiagonal() * lap);
    s.stiffness_.makeCompressed();

    s.pinned_ = pinned;
    s.is_pinned_.assign(s.n_, 0);
    for (const std::size_t i : pinned) {
        require(i < s.n_, "Poisson solver: pinned vertex index out of bounds");
        s.is_pinned_[i] = 1;
    }

    const int* outer = s.stiffness_.outerIndexPtr();
    const int* inner = s.stiffness_.innerIndexPtr();
    const double* val = s.stiffness_.valuePtr();
    const auto nn = static_cast<Eigen::Index>(s.n_);
    s.jacobi_.resize(nn);
    for (std::size_t i = 0; i < s.n_; ++i) {
        double d = 0.0;
        for (int p = outer[i]; p < outer[i + 1]; ++p)
            if (static_cast<std::size_t>(inner[p]) == i) d += val[p];
        const auto ii = static_cast<Eigen::Index>(i);
        // Pinned rows are identity rows, so their factor is 1. Example: d = 4 gives 0.25, while d
        // = 1e-310 is too small to invert and gives 1.0.
        s.jacobi_[ii] = s.is_pinned_[i] ? 1.0 : (std::abs(d) > kCgTiny ? 1.0 / d : 1.0);
    }

    // With no vertices no factor is attempted, so the selection below falls through to Jacobi.
    if (s.n_ > 0) {
        // The entries of A: the free block of K, then unit diagonals on the
        // pinned rows. A free row without a non-zero entry (a vertex in no
        // triangle) gets a unit diagonal in the factored copy only; its
        // unknown is decoupled, so the answer is the same.
        std::vector<MatrixTriple> triples;
        triples.reserve(static_cast<std::size_t>(s.stiffness_.nonZeros()) + s.pinned_.size());
        for (std::size_t i = 0; i < s.n_; ++i) {
            if (s.is_pinned_[i]) continue;
            bool any = false;
            for (int p = outer[i]; p < outer[i + 1]; ++p) {
                const auto j = static_cast<std::size_t>(inner[p]);
                // Couplings to pinned columns are dropped, the same way apply_a_into reads pinned
                // columns as zero.
                if (s.is_pinned_[j]) continue;
                triples.push_back({i, j, val[p]});
                // An explicitly stored zero does not count, so a row whose stored entries are all
                // zero still gets the unit diagonal.
                any = any || val[p] != 0.0;
            }
            if (!any) triples.push_back({i, i, 1.0});
        }
        for (const std::size_t i : s.pinned_) triples.push_back({i, i, 1.0});
        // Stays null when no shift up to alpha = 1048576 gives a factor.
        if (auto f = IChol::factor(s.n_, triples)) s.ichol_ = std::make_unique<IChol>(std::move(*f));
        s.chol_ = ShiftedCholesky::make(s.stiffness_, s.mass_, s.is_pinned_);
    }
    s.active_ = s.chol_ ? Preconditioner::Cholesky : s.ichol_ ? Preconditioner::IChol : Preconditioner::Jacobi;
    return s;
}

bool PoissonSolver::has(Preconditioner p) const {
    switch (p) {
        case Preconditioner::Cholesky:
            return chol_ != nullptr;
        case Preconditioner::IChol:
            return ichol_ != nullptr;
        case Preconditioner::Jacobi:
            return true;
    }
    // Reached only for a value outside the three enumerators.
    return false;
}

void PoissonSolver::force_preconditioner(Preconditioner p) {
    require(has(p), "Poisson solver: that preconditioner was not built");
    active_ = p;
}

void PoissonSolver::apply_a_into(const Eigen::VectorXd& x, Eigen::VectorXd& y) const {
    require(static_cast<std::size_t>(x.size()) == n_, "Poisson solver: vector length differs from the mesh");
    // The pinned-free path uses noalias, and the masked loop reads x while writing y, so the two
    // must be distinct.
    require(&x != &y, "Poisson solver: A x may not overwrite x");
    // With no pins nothing is masked, so this is the plain product with K.
    if (pinned_.empty()) {
        y.noalias() = stiffness_ * x;
        return;
    }
    y.resize(x.size());
    // Pinned columns read as zero; pinned rows are the identity.
    const int* outer = stiffness_.outerIndexPtr();
    const int* inner = stiffness_.innerIndexPtr();
    const double* val = stiffness_.valuePtr();
    for (std::size_t i = 0; i < n_; ++i) {
        const auto ii = static_cast<Eigen::Index>(i);
        if (is_pinned_[i]) {
            y[ii] = x[ii];
            continue;
        }
        double s = 0.0;
        for (int p = outer[i]; p < outer[i + 1]; ++p)
            if (!is_pinned_[inner[p]]) s += val[p] * x[inner[p]];
        y[ii] = s;
    }
}

Eigen::VectorXd PoissonSolver::apply_a(const Eigen::VectorXd& x) const {
    Eigen::VectorXd y(x.size());
    apply_a_into(x, y);
    return y;
}

void PoissonSolver::precondition_into(const Eigen::VectorXd& r, Eigen::VectorXd& z) const {
    require(static_cast<std::size_t>(r.size()) == n_, "Poisson solver: residual length differs from the mesh");
    switch (active_) {
        case Preconditioner::Cholesky:
            chol_->apply_into(r, z);
            return;
        case Preconditioner::IChol:
            // IC(0) allows z to be r, but pcg_solve always passes separate vectors.
            ichol_->apply_into(r, z);
            return;
        case Preconditioner::Jacobi:
            z.noalias() = jacobi_.cwiseProduct(r);
            return;
    }
}

std::function<Eigen::VectorXd(const Eigen::VectorXd&)> PoissonSolver::precond() const {
    // The function captures this, so the solver must outlive every call to it.
    return [this](const Eigen::VectorXd& r) {
        Eigen::VectorXd z(r.size());
        precondition_into(r, z);
        return z;
    };
}

CgOutcome PoissonSolver::solve_into(const Eigen::VectorXd& rhs, Eigen::VectorXd& x, bool warm, double tol,
                                    CgWorkspace& ws, SolvePoll* poll) const {
    require(static_cast<std::size_t>(rhs.size()) == n_, "Poisson solver: rhs length differs from the mesh");
    ws.resize(n_);
    const bool zero_mean = pinned_.empty();
    // b = -M f: K x = -M f is Laplacian(x) = f, since K approximates minus
    // the Laplacian.
    ws.b = -mass_.cwiseProduct(rhs);
    // Pinned unknowns are solved with value 0 here. Their rows of b must match, because r is
    // zeroed on pinned rows anyway.
    for (const std::size_t i : pinned_) ws.b[static_cast<Eigen::Index>(i)] = 0.0;
    // A warm start of the wrong length is dropped, and x is zeroed, since pcg_solve requires x = 0
    // when cold.
    if (!warm || static_cast<std::size_t>(x.size()) != n_) {
        warm = false;
        x.setZero(static_cast<Eigen::Index>(n_));
    }
    const CgOutcome out = pcg_solve(System{*this, zero_mean}, x, warm, tol, max_iterations(), ws, poll);
    if (zero_mean) {
        // Removes any mean that a warm start or rounding left in x.
        subtract_mean(x);
    } else {
        // Forces the pinned entries to 0, since a warm start may have carried other values there,
        // which the loop never changes.
        for (const std::size_t i : pinned_) x[static_cast<Eigen::Index>(i)] = 0.0;
    }
    return out;
}

std::pair<Eigen::VectorXd, std::size_t> PoissonSolver::solve_from(const Eigen::VectorXd& rhs, const Eigen::VectorXd* x0,
                                                                  double tol) const {
    // A warm start is used only when x0 is given with exactly n entries; otherwise the solve
    // starts cold.
    const bool warm = x0 != nullptr && static_cast<std::size_t>(x0->size()) == n_;
    Eigen::VectorXd x = warm ? *x0 : Eigen::VectorXd();
    CgWorkspace ws;
    const CgOutcome out = solve_into(rhs, x, warm, tol, ws);
    return {std::move(x), out.iterations};
}

// Cold start with tolerance 1e-10; the iteration count is discarded.
Eigen::VectorXd PoissonSolver::solve(const Eigen::VectorXd& rhs) const { return solve_from(rhs, nullptr, 1e-10).first; }

CgOutcome PoissonSolver::solve_with_boundary_into(const Eigen::VectorXd& rhs, const Eigen::VectorXd& values, double tol,
                                                  Eigen::VectorXd& x, CgWorkspace& ws) const {
    require(static_cast<std::size_t>(rhs.size()) == n_, "Poisson solver: rhs length differs from the mesh");
    require(static_cast<std::size_t>(values.size()) == n_, "Poisson solver: values length differs from the mesh");
    // Without pins the zero-mean path in solve_into applies, and this lifting of the boundary
    // values has nothing to lift.
    require(!pinned_.empty(), "solve_with_boundary needs a Dirichlet set");
    ws.resize(n_);
    // u_b (the pinned values, zero elsewhere) in z; b = -M f - K u_b with
    // the full K moves the known boundary values to the right-hand side.
    ws.z.setZero();
    for (const std::size_t i : pinned_) ws.z[static_cast<Eigen::Index>(i)] = values[static_cast<Eigen::Index>(i)];
    // Uses the full K, including pinned rows. Those rows of b are overwritten with 0 two lines
    // below.
    ws.q.noalias() = stiffness_ * ws.z;
    ws.b = -mass_.cwiseProduct(rhs) - ws.q;
    for (const std::size_t i : pinned_) ws.b[static_cast<Eigen::Index>(i)] = 0.0;
    x.setZero(static_cast<Eigen::Index>(n_));
    // No poll is passed, so this solve cannot be cancelled.
    const CgOutcome out = pcg_solve(System{*this, false}, x, false, tol, max_iterations(), ws);
    for (const std::size_t i : pinned_) {
        const auto ii = static_cast<Eigen::Index>(i);
        // Adding 0.0 turns a boundary value of -0.0 into +0.0; every other value is unchanged.
        x[ii] = 0.0 + values[ii];
    }
    return out;
}

Eigen::VectorXd PoissonSolver::solve_with_boundary(const Eigen::VectorXd& rhs, const Eigen::VectorXd& values,
                                                   double tol) const {
    Eigen::VectorXd x;
    CgWorkspace ws;
    // The outcome is dropped, so a breakdown or non-finite result shows only in x.
    solve_with_boundary_into(rhs, values, tol, x, ws);
    return x;
}

}  // namespace kestrin::dec
