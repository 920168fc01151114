// The implicit Frank solve (M + c K_stiff) x = b with identity rows on the
// wall: Jacobi-preconditioned conjugate gradients through the shared loop
// (dec/pcg.hpp).
#include <cmath>

#include "confined/ldg_problem.hpp"
#include "core/internal_fault.hpp"
#include "dec/pcg.hpp"

namespace kestrin::confined {

namespace {
constexpr std::size_t kMaxIterations = 2000;

// The Frank system: the wall rows fixed (their unknowns are the boundary
// data the free rows read), q = A p zeroed there, z_i = r_i / d_i, and the
// inner product summed in index order.
struct FrankSystem {
    const LdgProblem& problem;
    double c;
    const Eigen::VectorXd& jacobi;
    void apply(const Eigen::VectorXd& p, Eigen::VectorXd& q) const {
        problem.apply(p, c, q);
        const std::vector<std::uint8_t>& wall = problem.is_boundary();
        for (Eigen::Index i = 0; i < q.size(); ++i)
            if (wall[static_cast<std::size_t>(i)]) q[i] = 0.0;
    }
    void precondition(const Eigen::VectorXd& r, Eigen::VectorXd& z) const {
        for (Eigen::Index i = 0; i < r.size(); ++i) z[i] = r[i] / jacobi[i];
    }
    void project(Eigen::VectorXd&) const {}
    double dot(const Eigen::VectorXd& a, const Eigen::VectorXd& b) const { return dec::dot_in_order(a, b); }
    const std::vector<std::uint8_t>& fixed() const { return problem.is_boundary(); }
};
}  // namespace

dec::CgOutcome LdgProblem::cg(const Eigen::VectorXd& b, Eigen::VectorXd& x, double c, double tol,
                              dec::SolvePoll* poll) {
    require(b.size() == mass_.size() && x.size() == mass_.size(), "cg: vector of the wrong length");
    cg_.b = b;
    return frank_solve(x, c, tol, poll);
}

dec::CgOutcome LdgProblem::frank_solve(Eigen::VectorXd& x, double c, double tol, dec::SolvePoll* poll) {
    // Jacobi scaling: the diagonal of M + c K_stiff, m_i + c m_i L_ii; 1 on
    // wall rows and wherever the diagonal vanishes.
    for (Eigen::Index i = 0; i < mass_.size(); ++i) {
        const double d = mass_[i] + c * mass_[i] * lap_diag_[i];
        jacobi_[i] = (is_boundary_[static_cast<std::size_t>(i)] || std::abs(d) < dec::kCgTiny) ? 1.0 : d;
    }
    return dec::pcg_solve(FrankSystem{*this, c, jacobi_}, x, true, tol, kMaxIterations, cg_, poll);
}

}  // namespace kestrin::confined
