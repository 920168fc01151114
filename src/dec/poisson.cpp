#include "dec/poisson.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/internal_fault.hpp"
#include "dec/ichol.hpp"
#include "dec/shifted_cholesky.hpp"

namespace kestrin {

namespace {

constexpr double kTiny = 1e-300;  // threshold floor and breakdown bound of |p.Ap|
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Right-hand sides whose largest entry lies outside [2^-256, 2^256] are
// scaled by a power of two before the iteration: the products r.z and p.Ap
// then stay far from overflow (a right-hand side of 1e200 would square to
// inf) and from the 1e-300 breakdown bound (one of 1e-200 would look like a
// breakdown at once). Powers of two scale without rounding, and ordinary
// data is never scaled, so its results keep their bits.
constexpr int kScaleExponent = 256;

// ||v||, recomputed on v / max|v_i| when the plain sum of squares overflows
// for finite entries. Non-finite entries give a non-finite norm.
double norm_of(const Eigen::VectorXd& v) {
    const double sq = v.squaredNorm();
    if (std::isfinite(sq)) return std::sqrt(sq);
    const double big = v.cwiseAbs().maxCoeff();
    if (!std::isfinite(big)) return sq;
    double s = 0.0;
    for (const double x : v) s += (x / big) * (x / big);
    return big * std::sqrt(s);
}

void subtract_mean(Eigen::VectorXd& v) {
    if (v.size() == 0) return;
    const double mean = v.sum() / static_cast<double>(v.size());
    v.array() -= mean;
}

// The power of two e with b / 2^e of order one when b is far outside the
// range where the iteration's products are safe, else 0.
int rhs_scale_exponent(const Eigen::VectorXd& b) {
    if (b.size() == 0) return 0;
    const double big = b.cwiseAbs().maxCoeff();
    if (big == 0.0) return 0;
    const int e = std::ilogb(big);
    return (e > kScaleExponent || e < -kScaleExponent) ? e : 0;
}

}  // namespace

void CgWorkspace::resize(std::size_t n) {
    const auto m = static_cast<Eigen::Index>(n);
    b.resize(m);
    r.resize(m);
    z.resize(m);
    p.resize(m);
    q.resize(m);
}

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
        s.jacobi_[ii] = s.is_pinned_[i] ? 1.0 : (std::abs(d) > kTiny ? 1.0 / d : 1.0);
    }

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
                if (s.is_pinned_[j]) continue;
                triples.push_back({i, j, val[p]});
                any = any || val[p] != 0.0;
            }
            if (!any) triples.push_back({i, i, 1.0});
        }
        for (const std::size_t i : s.pinned_) triples.push_back({i, i, 1.0});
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
    return false;
}

void PoissonSolver::force_preconditioner(Preconditioner p) {
    require(has(p), "Poisson solver: that preconditioner was not built");
    active_ = p;
}

void PoissonSolver::apply_a_into(const Eigen::VectorXd& x, Eigen::VectorXd& y) const {
    require(static_cast<std::size_t>(x.size()) == n_, "Poisson solver: vector length differs from the mesh");
    require(&x != &y, "Poisson solver: A x may not overwrite x");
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
            ichol_->apply_into(r, z);
            return;
        case Preconditioner::Jacobi:
            z.noalias() = jacobi_.cwiseProduct(r);
            return;
    }
}

std::function<Eigen::VectorXd(const Eigen::VectorXd&)> PoissonSolver::precond() const {
    return [this](const Eigen::VectorXd& r) {
        Eigen::VectorXd z(r.size());
        precondition_into(r, z);
        return z;
    };
}

CgOutcome PoissonSolver::iterate(Eigen::VectorXd& x, CgWorkspace& ws, double threshold, bool zero_mean,
                                 SolvePoll* poll) const {
    // Preconditioned conjugate gradients from the residual in ws.r. Without
    // pins A is singular on the constants; keeping r, z (and so p and x) at
    // zero mean confines the iteration to the subspace where it is definite.
    Eigen::VectorXd &r = ws.r, &z = ws.z, &p = ws.p, &q = ws.q;
    CgOutcome out;
    precondition_into(r, z);
    if (zero_mean) subtract_mean(z);
    p = z;
    double rz = r.dot(z);
    double rnorm = norm_of(r);
    if (!std::isfinite(rnorm)) {
        out.non_finite = true;
        return out;
    }
    if (rnorm <= threshold) return out;
    const std::size_t cap = 10 * n_ + 100;
    while (out.iterations < cap) {
        if (poll && poll->stop()) {
            out.cancelled = true;
            break;
        }
        apply_a_into(p, q);
        const double pq = p.dot(q);
        ++out.iterations;
        if (!std::isfinite(pq)) {
            out.non_finite = true;
            break;
        }
        if (std::abs(pq) < kTiny) break;
        const double alpha = rz / pq;
        x += alpha * p;
        r -= alpha * q;
        if (zero_mean) subtract_mean(r);
        rnorm = norm_of(r);
        if (!std::isfinite(rnorm)) {
            out.non_finite = true;
            break;
        }
        if (rnorm <= threshold) break;
        precondition_into(r, z);
        if (zero_mean) subtract_mean(z);
        const double rz_next = r.dot(z);
        p = z + (rz_next / rz) * p;
        rz = rz_next;
    }
    return out;
}

CgOutcome PoissonSolver::solve_into(const Eigen::VectorXd& rhs, Eigen::VectorXd& x, bool warm, double tol,
                                    CgWorkspace& ws, SolvePoll* poll) const {
    require(static_cast<std::size_t>(rhs.size()) == n_, "Poisson solver: rhs length differs from the mesh");
    ws.resize(n_);
    const bool zero_mean = pinned_.empty();
    // b = -M f: K x = -M f is Laplacian(x) = f, since K approximates minus
    // the Laplacian.
    ws.b = -mass_.cwiseProduct(rhs);
    for (const std::size_t i : pinned_) ws.b[static_cast<Eigen::Index>(i)] = 0.0;
    if (!warm || static_cast<std::size_t>(x.size()) != n_) {
        warm = false;
        x.setZero(static_cast<Eigen::Index>(n_));
    }
    if (!ws.b.allFinite()) {
        // Nothing to iterate on: every unknown becomes NaN so that the
        // blow-up shows in the caller's state.
        x.setConstant(kNaN);
        for (const std::size_t i : pinned_) x[static_cast<Eigen::Index>(i)] = 0.0;
        return CgOutcome{0, true};
    }
    const int e = rhs_scale_exponent(ws.b);
    if (e != 0) {
        ws.b *= std::ldexp(1.0, -e);
        if (warm) x *= std::ldexp(1.0, -e);
    }
    if (zero_mean) subtract_mean(ws.b);
    if (warm) {
        apply_a_into(x, ws.q);
        ws.r = ws.b - ws.q;
    } else {
        ws.r = ws.b;
    }
    if (zero_mean) subtract_mean(ws.r);
    const double threshold = tol * std::max(norm_of(ws.b), kTiny);
    const CgOutcome out = iterate(x, ws, threshold, zero_mean, poll);
    if (e != 0) x *= std::ldexp(1.0, e);
    if (zero_mean) {
        subtract_mean(x);
    } else {
        for (const std::size_t i : pinned_) x[static_cast<Eigen::Index>(i)] = 0.0;
    }
    return out;
}

std::pair<Eigen::VectorXd, std::size_t> PoissonSolver::solve_from(const Eigen::VectorXd& rhs, const Eigen::VectorXd* x0,
                                                                  double tol) const {
    const bool warm = x0 != nullptr && static_cast<std::size_t>(x0->size()) == n_;
    Eigen::VectorXd x = warm ? *x0 : Eigen::VectorXd();
    CgWorkspace ws;
    const CgOutcome out = solve_into(rhs, x, warm, tol, ws);
    return {std::move(x), out.iterations};
}

Eigen::VectorXd PoissonSolver::solve(const Eigen::VectorXd& rhs) const { return solve_from(rhs, nullptr, 1e-10).first; }

CgOutcome PoissonSolver::solve_with_boundary_into(const Eigen::VectorXd& rhs, const Eigen::VectorXd& values, double tol,
                                                  Eigen::VectorXd& x, CgWorkspace& ws) const {
    require(static_cast<std::size_t>(rhs.size()) == n_, "Poisson solver: rhs length differs from the mesh");
    require(static_cast<std::size_t>(values.size()) == n_, "Poisson solver: values length differs from the mesh");
    require(!pinned_.empty(), "solve_with_boundary needs a Dirichlet set");
    ws.resize(n_);
    // u_b (the pinned values, zero elsewhere) in z; b = -M f - K u_b with
    // the full K moves the known boundary values to the right-hand side.
    ws.z.setZero();
    for (const std::size_t i : pinned_) ws.z[static_cast<Eigen::Index>(i)] = values[static_cast<Eigen::Index>(i)];
    ws.q.noalias() = stiffness_ * ws.z;
    ws.b = -mass_.cwiseProduct(rhs) - ws.q;
    for (const std::size_t i : pinned_) ws.b[static_cast<Eigen::Index>(i)] = 0.0;
    x.setZero(static_cast<Eigen::Index>(n_));
    CgOutcome out{0, true};
    if (ws.b.allFinite()) {
        const int e = rhs_scale_exponent(ws.b);
        if (e != 0) ws.b *= std::ldexp(1.0, -e);
        ws.r = ws.b;
        const double threshold = tol * std::max(norm_of(ws.b), kTiny);
        out = iterate(x, ws, threshold, false);
        if (e != 0) x *= std::ldexp(1.0, e);
    } else {
        x.setConstant(kNaN);
    }
    for (const std::size_t i : pinned_) {
        const auto ii = static_cast<Eigen::Index>(i);
        x[ii] = 0.0 + values[ii];
    }
    return out;
}

Eigen::VectorXd PoissonSolver::solve_with_boundary(const Eigen::VectorXd& rhs, const Eigen::VectorXd& values,
                                                   double tol) const {
    Eigen::VectorXd x;
    CgWorkspace ws;
    solve_with_boundary_into(rhs, values, tol, x, ws);
    return x;
}

}  // namespace kestrin
