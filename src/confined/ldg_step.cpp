// Time steps of Q: the bulk, advection and co-rotation terms explicit, the
// Frank term implicit,
//     (M + (K dt / gamma) K_stiff) Q_new = M r,   r = Q + dt (explicit terms),
// with wall rows pinned to the anchoring.
#include <algorithm>
#include <cmath>
#include <limits>

#include "confined/ldg_problem.hpp"
#include "core/internal_fault.hpp"

namespace kestrin::confined {

LdgStepOutcome LdgProblem::implicit_frank_solve(QField& q, double dt, double tol, dec::SolvePoll* poll) {
    const double coef = params_.k_frank * dt / params_.gamma;
    const Eigen::Index n = q.q1.size();
    LdgStepOutcome out;
    const std::array<std::pair<const Eigen::VectorXd*, Eigen::VectorXd*>, 2> parts{{{&r1_, &x1_}, {&r2_, &x2_}}};
    const std::array<const Eigen::VectorXd*, 2> old{&q.q1, &q.q2};
    for (std::size_t k = 0; k < 2; ++k) {
        const Eigen::VectorXd& r = *parts[k].first;
        Eigen::VectorXd& x = *parts[k].second;
        Eigen::VectorXd& b = cg_.b;
        for (Eigen::Index i = 0; i < n; ++i) b[i] = mass_[i] * r[i];
        for (std::size_t j = 0; j < anchor_.size(); ++j)
            b[static_cast<Eigen::Index>(mesh_.boundary_vertices[j])] = anchor_[j][k];
        x = *old[k];
        const dec::CgOutcome cg_out = frank_solve(x, coef, tol, poll);
        if (cg_out.cancelled) {
            out.cancelled = true;
            return out;
        }
        out.iterations = std::max(out.iterations, cg_out.iterations);
        out.cg_non_finite = out.cg_non_finite || cg_out.non_finite;
        out.cg_broke_down = out.cg_broke_down || cg_out.broke_down;
    }
    // The largest change; a difference that is not finite makes it NaN so
    // that a blown-up solve is never read as a settled one.
    double change = 0.0;
    bool finite = true;
    for (std::size_t k = 0; k < 2; ++k)
        for (Eigen::Index i = 0; i < n; ++i) {
            const double d = std::abs((*parts[k].second)[i] - (*old[k])[i]);
            if (!std::isfinite(d))
                finite = false;
            else
                change = std::max(change, d);
        }
    out.change = finite ? change : std::numeric_limits<double>::quiet_NaN();
    q.q1 = x1_;
    q.q2 = x2_;
    impose_anchoring(q);
    return out;
}

LdgStepOutcome LdgProblem::step_passive(QField& q, double dt, double tol, dec::SolvePoll* poll) {
    require(q.n() == n(), "step_passive: field of the wrong size");
    const double a = params_.a_landau, c = params_.c_landau, gamma = params_.gamma;
    // Bulk relaxation: r = q - dt (a + c tr Q^2) q / gamma.
    for (Eigen::Index i = 0; i < q.q1.size(); ++i) {
        const double q1 = q.q1[i], q2 = q.q2[i];
        const double d = (a + c * (2.0 * (q1 * q1 + q2 * q2))) * dt / gamma;
        r1_[i] = q1 - d * q1;
        r2_[i] = q2 - d * q2;
        bad_update_[static_cast<std::size_t>(i)] = !(std::isfinite(r1_[i]) && std::isfinite(r2_[i]));
    }
    return implicit_frank_solve(q, dt, tol, poll);
}

LdgStepOutcome LdgProblem::step_active_with_du(QField& q, const Eigen::Matrix3Xd& u, const VertexGradients& G,
                                               double dt, double tol, dec::SolvePoll* poll) {
    const auto n = static_cast<Eigen::Index>(this->n());
    require(q.n() == this->n() && u.cols() == n && G.cols() == n, "step_active_with_du: field of the wrong size");
    const double a = params_.a_landau, c = params_.c_landau, gamma = params_.gamma;
    corotational(q, G, rot_);
    q_gradients(q, grad_);
    // r_k = q_k + dt (-(a + c tr Q^2) q_k / gamma - u.grad q_k + S_k).
    for (Eigen::Index i = 0; i < n; ++i) {
        const double q1 = q.q1[i], q2 = q.q2[i];
        const double bulk = a + c * (2.0 * (q1 * q1 + q2 * q2));
        const double adv1 = u(0, i) * grad_(0, i) + u(1, i) * grad_(1, i);
        const double adv2 = u(0, i) * grad_(2, i) + u(1, i) * grad_(3, i);
        r1_[i] = q1 + dt * (-bulk * q1 / gamma - adv1 + rot_.q1[i]);
        r2_[i] = q2 + dt * (-bulk * q2 / gamma - adv2 + rot_.q2[i]);
        bad_update_[static_cast<std::size_t>(i)] = !(std::isfinite(r1_[i]) && std::isfinite(r2_[i]));
    }
    return implicit_frank_solve(q, dt, tol, poll);
}

std::pair<std::size_t, double> LdgProblem::relax(QField& q, std::size_t n, double dt, double tol) {
    std::size_t steps = 0;
    double change = std::numeric_limits<double>::infinity();
    while (steps < n) {
        change = step_passive(q, dt, 1e-10).change;
        ++steps;
        if (change < tol) break;
    }
    return {steps, change};
}

}  // namespace kestrin::confined
