// The implicit Frank solve (M + c K_stiff) x = b with identity rows on the
// wall: Jacobi-preconditioned conjugate gradients.
#include <algorithm>
#include <cmath>
#include <limits>

#include "confined/ldg_problem.hpp"
#include "core/internal_fault.hpp"

namespace kestrin {

namespace {
constexpr double kTiny = 1e-300;
constexpr std::size_t kMaxIterations = 2000;

double dot(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    double s = 0.0;
    for (Eigen::Index i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

// The Euclidean norm. When the plain sum of squares overflows for finite
// entries, it is taken again on the entries divided by the largest |entry|,
// so ordinary vectors keep the bits of the plain sum.
double norm2(const Eigen::VectorXd& v) {
    const double plain = std::sqrt(dot(v, v));
    if (std::isfinite(plain)) return plain;
    double big = 0.0;
    for (Eigen::Index i = 0; i < v.size(); ++i) {
        if (!std::isfinite(v[i])) return plain;
        big = std::max(big, std::abs(v[i]));
    }
    double s = 0.0;
    for (Eigen::Index i = 0; i < v.size(); ++i) s += (v[i] / big) * (v[i] / big);
    return big * std::sqrt(s);
}
}  // namespace

CgOutcome LdgProblem::cg(const Eigen::VectorXd& b, Eigen::VectorXd& x, double c, double tol, SolvePoll* poll) {
    const Eigen::Index n = mass_.size();
    require(b.size() == n && x.size() == n, "cg: vector of the wrong length");
    // A non-finite right-hand side cannot be solved: every free unknown
    // becomes NaN so that the blow-up shows in the state.
    double big = 0.0;
    for (Eigen::Index i = 0; i < n; ++i) {
        if (!std::isfinite(b[i])) {
            for (Eigen::Index j = 0; j < n; ++j)
                if (!is_boundary_[static_cast<std::size_t>(j)]) x[j] = std::numeric_limits<double>::quiet_NaN();
            return {0, true};
        }
        big = std::max(big, std::abs(b[i]));
    }
    if (std::isfinite(std::sqrt(dot(b, b)))) return cg_loop(b, x, c, tol, poll);

    // Finite data whose squares overflow: the inner products of the loop
    // would overflow too. The system is linear, so solve it for b and the
    // warm start scaled by a power of two (exact) and scale the answer back.
    int e = 0;
    std::frexp(big, &e);
    for (Eigen::Index i = 0; i < n; ++i) {
        cg_b_[i] = std::ldexp(b[i], -e);
        x[i] = std::ldexp(x[i], -e);
    }
    const CgOutcome out = cg_loop(cg_b_, x, c, tol, poll);
    for (Eigen::Index i = 0; i < n; ++i) x[i] = std::ldexp(x[i], e);
    return out;
}

CgOutcome LdgProblem::cg_loop(const Eigen::VectorXd& b, Eigen::VectorXd& x, double c, double tol, SolvePoll* poll) {
    const Eigen::Index n = mass_.size();
    auto free = [&](Eigen::Index i) { return is_boundary_[static_cast<std::size_t>(i)] == 0; };
    // Jacobi scaling: the diagonal of M + c K_stiff, m_i + c m_i L_ii; 1 on
    // wall rows and wherever the diagonal vanishes.
    for (Eigen::Index i = 0; i < n; ++i) {
        const double d = mass_[i] + c * mass_[i] * lap_diag_[i];
        jacobi_[i] = (!free(i) || std::abs(d) < kTiny) ? 1.0 : d;
    }
    apply(x, c, cg_q_);
    for (Eigen::Index i = 0; i < n; ++i) {
        cg_r_[i] = free(i) ? b[i] - cg_q_[i] : 0.0;
        cg_z_[i] = cg_r_[i] / jacobi_[i];
        cg_p_[i] = cg_z_[i];
    }
    const double threshold = tol * std::max(norm2(b), kTiny);
    double rn = norm2(cg_r_);
    if (!std::isfinite(rn)) return {0, true};
    if (rn <= threshold) return {0, false};
    double rz = dot(cg_r_, cg_z_);
    std::size_t it = 0;
    while (it < kMaxIterations) {
        if (poll && poll->stop()) return {it, false, true};
        apply(cg_p_, c, cg_q_);
        for (Eigen::Index i = 0; i < n; ++i)
            if (!free(i)) cg_q_[i] = 0.0;
        const double pq = dot(cg_p_, cg_q_);
        if (!std::isfinite(pq)) return {it, true};
        // The residual is above the threshold here, so a p.Ap too small to
        // divide by is a breakdown, not convergence: x is not the solution.
        // It happens when dt is so large that c K swamps the mass matrix and
        // the scaled unknowns sink towards the bottom of the double range.
        if (std::abs(pq) < kTiny) return {it, false, false, true};
        const double alpha = rz / pq;
        for (Eigen::Index i = 0; i < n; ++i) {
            x[i] += alpha * cg_p_[i];
            cg_r_[i] -= alpha * cg_q_[i];
        }
        ++it;
        rn = norm2(cg_r_);
        if (!std::isfinite(rn)) return {it, true};
        if (rn <= threshold) break;
        for (Eigen::Index i = 0; i < n; ++i) cg_z_[i] = cg_r_[i] / jacobi_[i];
        const double rz_new = dot(cg_r_, cg_z_);
        const double beta = rz_new / rz;
        rz = rz_new;
        for (Eigen::Index i = 0; i < n; ++i) cg_p_[i] = cg_z_[i] + beta * cg_p_[i];
    }
    return {it, false};
}

}  // namespace kestrin
