/*
 * Solves a screened Stokes flow on the mesh in stream-function form. A stress field becomes a
 * vorticity source, a Poisson solve gives omega with omega = 0 on the wall, and a second solve
 * with the same solver gives psi from omega. A clamped correction may then adjust psi, and the
 * velocity is N x grad psi with the wall held still. Construction computes the geometry, gradient
 * frames and edge slopes once, so every solve must use the same mesh. Each solve writes the member
 * buffers source_, omega_ and ws_, and keeps omega per slot as the next warm start.
 */
#include "dec/surface_stokes.hpp"

#include <chrono>
#include <cmath>

#include <Eigen/Geometry>

#include "core/internal_fault.hpp"
#include "dec/clamped_correction.hpp"
#include "dec/edge_slopes.hpp"
#include "dec/vorticity_source.hpp"

namespace kestrin::dec {
namespace {

using Eigen::Index;
using Eigen::Vector3d;

Index idx(std::size_t i) { return static_cast<Index>(i); }

// Activity or viscosity below this gives no flow.
constexpr double kNegligible = 1e-30;

// No flow: psi = 0 and u = 0, sized n.
CgOutcome no_flow(std::size_t n, Eigen::VectorXd& psi, VelocityField& u) {
    psi.setZero(idx(n));
    u.u.setZero(3, idx(n));
    return {};
}

}  // namespace

SurfaceStokes::SurfaceStokes() = default;
SurfaceStokes::SurfaceStokes(SurfaceStokes&&) noexcept = default;
SurfaceStokes& SurfaceStokes::operator=(SurfaceStokes&&) noexcept = default;
SurfaceStokes::~SurfaceStokes() = default;

// The shown code never returns the error branch. The order matters: coordinates come before areas
// and normals, and normals before tangents, because each reads the one before.
std::expected<SurfaceStokes, std::string> SurfaceStokes::new_confined_screened(const Operators& ops, const Mesh& mesh,
                                                                               const std::vector<std::size_t>& wall) {
    require(static_cast<std::size_t>(ops.star0.size()) == mesh.n_vertices(),
            "Stokes solver: the operators belong to another mesh");
    SurfaceStokes s;
    s.n_ = mesh.n_vertices();
    // The wall vertices become the Dirichlet pins, so omega and psi are both zero there.
    s.vorticity_ = std::make_shared<const PoissonSolver>(PoissonSolver::with_dirichlet(ops, wall));
    s.coords_ = extract_coords(mesh);
    s.dual_areas_ = compute_dual_areas(s.coords_, mesh);
    s.normals_ = compute_vertex_normals_stokes(s.coords_, mesh);
    s.tangents_ = compute_tangent_frames_stokes(s.normals_);
    // The stream problem has the same operator and pins as the vorticity
    // problem, so its solver would be built to the same bits: one solver
    // serves both (one factor to build, and one to keep in cache while
    // the two solves of a step alternate).
    s.stream_ = s.vorticity_;
    s.frames_ = gradient_frames(s.coords_, mesh);
    s.edges_ = std::make_unique<EdgeSlopes>(EdgeSlopes::build(s.coords_, mesh));
    s.source_terms_ = std::make_unique<VorticitySource>(s.coords_, mesh, s.normals_, s.tangents_, s.dual_areas_);
    s.wall_ = wall;
    const Index n = idx(s.n_);
    // The workspace is sized n here, so the solves that follow allocate nothing for it.
    s.ws_.resize(s.n_);
    s.source_ = Eigen::VectorXd::Zero(n);
    s.omega_ = Eigen::VectorXd::Zero(n);
    s.active_stress_ = {Eigen::VectorXd::Zero(n), Eigen::VectorXd::Zero(n), Eigen::VectorXd::Zero(n)};
    return s;
}

// The correction is built only when the unclamped solver was made and the wall is non-empty. With
// an empty wall correction_ stays null, clamped() is false and clamp() does nothing.
std::expected<SurfaceStokes, std::string> SurfaceStokes::new_confined_clamped_screened(
    const Operators& ops, const Mesh& mesh, const std::vector<std::size_t>& wall) {
    auto s = new_confined_screened(ops, mesh, wall);
    if (!s || wall.empty()) return s;
    s->correction_ = std::make_unique<ClampedCorrection>(*s->vorticity_, *s->stream_, s->coords_, mesh, *s->edges_,
                                                         s->frames_, wall);
    return s;
}

bool SurfaceStokes::clamped() const { return correction_ != nullptr; }

// Returns 0.0 when there is no correction.
double SurfaceStokes::condition_number() const { return correction_ ? correction_->condition_number() : 0.0; }

// Compares only the vertex and edge counts, so another mesh with the same counts passes.
void SurfaceStokes::check_mesh(const Mesh& mesh) const {
    require(mesh.n_vertices() == n_ && static_cast<std::size_t>(edges_->length.size()) == mesh.n_edges(),
            "Stokes solver: called with another mesh than it was built on");
}

// The activity-driven solve uses warm-start slot 0. For zeta = 2 the stress is s1 = -2 q1, s2 = -2
// q2 and s3 = 0. Either coefficient below kNegligible gives zero psi and u.
CgOutcome SurfaceStokes::solve_warm_into(const Eigen::VectorXd& q1, const Eigen::VectorXd& q2, double zeta, double eta,
                                         const Mesh& mesh, double tol, Eigen::VectorXd& psi, bool warm,
                                         VelocityField& u, SolvePoll* poll) {
    require(static_cast<std::size_t>(q1.size()) == n_ && static_cast<std::size_t>(q2.size()) == n_,
            "Stokes solver: Q needs one value per vertex");
    if (std::abs(zeta) < kNegligible || std::abs(eta) < kNegligible) return no_flow(n_, psi, u);
    // The active stress sigma = -zeta Q, symmetric.
    active_stress_.s1 = -zeta * q1;
    active_stress_.s2 = -zeta * q2;
    active_stress_.s3.setZero();
    return solve_stress_slot(active_stress_.s1, active_stress_.s2, active_stress_.s3, eta, tol, 0, mesh, psi, warm, u,
                             poll);
}

// A general stress uses slot 1, so its omega cache never mixes with the activity-driven one. Only
// eta is tested for negligibility here.
CgOutcome SurfaceStokes::solve_stress_warm_into(const Stress& s, double eta, double tol, const Mesh& mesh,
                                                Eigen::VectorXd& psi, bool warm, VelocityField& u, SolvePoll* poll) {
    require(static_cast<std::size_t>(s.s1.size()) == n_ && static_cast<std::size_t>(s.s2.size()) == n_ &&
                static_cast<std::size_t>(s.s3.size()) == n_,
            "Stokes solver: the stress needs one value per vertex");
    if (std::abs(eta) < kNegligible) return no_flow(n_, psi, u);
    return solve_stress_slot(s.s1, s.s2, s.s3, eta, tol, 1, mesh, psi, warm, u, poll);
}

CgOutcome SurfaceStokes::solve_stress_slot(const Eigen::VectorXd& s1, const Eigen::VectorXd& s2,
                                           const Eigen::VectorXd& s3, double eta, double tol, std::size_t slot,
                                           const Mesh& mesh, Eigen::VectorXd& psi, bool warm, VelocityField& u,
                                           SolvePoll* poll) {
    check_mesh(mesh);
    const Index n = idx(n_);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point t0 = Clock::now();
    // Laplacian omega = -curl(div sigma) / eta, omega = 0 on the wall.
    source_terms_->compute(s1, s2, s3, eta, source_);
    const Clock::time_point t1 = Clock::now();
    // A reference into caches_, so the updates below persist for the next solve in this slot.
    std::optional<Eigen::VectorXd>& cache = caches_[slot];
    // A cache of another length, left by an earlier mesh size, is not used.
    const bool warm_omega = cache && cache->size() == n;
    // Copied into omega_ because solve_into overwrites x in place; the cache itself stays intact
    // until the stream solve finishes.
    if (warm_omega) omega_ = *cache;
    const CgOutcome vort = vorticity_->solve_into(source_, omega_, warm_omega, tol, ws_, poll);
    // A cancelled vorticity solve returns before psi or the cache is touched.
    if (vort.cancelled) return vort;
    // Laplacian psi = omega, psi = 0 on the wall.
    const bool warm_psi = warm && psi.size() == n;
    const CgOutcome stream = stream_->solve_into(omega_, psi, warm_psi, tol, ws_, poll);
    // An interrupted solve leaves the slot as it was, so that the caller can
    // abandon the step and continue later with the same bits.
    if (stream.cancelled) return {vort.iterations + stream.iterations, vort.non_finite, true, vort.broke_down};
    // A non-finite solve leaves NaN in omega (and so in psi and u, where the
    // caller sees it); it is no warm start for the next solve.
    if (vort.non_finite) {
        cache.reset();
    } else {
        // A cold start may find an empty cache or one of the wrong length, so a fresh size-n
        // vector is made before the copy.
        if (!warm_omega) cache.emplace(n);
        *cache = omega_;
    }
    const Clock::time_point t2 = Clock::now();
    // Runs after the cache update, so the cache always holds the unclamped omega.
    clamp(psi, mesh);
    const Clock::time_point t3 = Clock::now();
    // u = N x grad psi; the wall does not move under either condition.
    gradients_into(*edges_, frames_, mesh, psi, u.u);
    // The columns are copied into Vector3d first, so the cross product does not read a column
    // while writing it.
    for (Index v = 0; v < n; ++v) u.u.col(v) = Vector3d(frames_.normal.col(v)).cross(Vector3d(u.u.col(v)));
    // Zeroed after the cross product, whatever the gradient gave at the wall.
    for (std::size_t w : wall_) u.u.col(idx(w)).setZero();
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    timings_.source_s += seconds(t1 - t0);
    timings_.poisson_s += seconds(t2 - t1);
    timings_.clamp_s += seconds(t3 - t2);
    // The timings add up over every solve; nothing here resets them.
    timings_.velocity_s += seconds(Clock::now() - t3);
    ++timings_.solves;
    timings_.poisson_iterations += vort.iterations + stream.iterations;
    return {vort.iterations + stream.iterations, vort.non_finite || stream.non_finite, false,
            vort.broke_down || stream.broke_down};
}

// Value form with no poll. The iteration count is returned, and the non-finite and breakdown flags
// are dropped.
SurfaceStokes::Solution SurfaceStokes::solve_warm(const Eigen::VectorXd& q1, const Eigen::VectorXd& q2, double zeta,
                                                  double eta, const Mesh& mesh, double tol,
                                                  const Eigen::VectorXd* psi0) {
    Solution s;
    const bool warm = psi0 && static_cast<std::size_t>(psi0->size()) == n_;
    if (warm) s.psi = *psi0;
    s.iterations = solve_warm_into(q1, q2, zeta, eta, mesh, tol, s.psi, warm, s.velocity).iterations;
    return s;
}

SurfaceStokes::Solution SurfaceStokes::solve_stress_warm(const Stress& st, double eta, double tol, const Mesh& mesh,
                                                         const Eigen::VectorXd* psi0) {
    Solution s;
    const bool warm = psi0 && static_cast<std::size_t>(psi0->size()) == n_;
    if (warm) s.psi = *psi0;
    s.iterations = solve_stress_warm_into(st, eta, tol, mesh, s.psi, warm, s.velocity).iterations;
    return s;
}

// A bare vorticity solve for any right-hand side. It shares the slot's warm start with the flow
// solves, so using the same slot for both feeds each one the other's last omega.
std::pair<Eigen::VectorXd, std::size_t> SurfaceStokes::solve_inner(std::size_t slot, const Eigen::VectorXd& rhs,
                                                                   double tol) {
    require(slot < caches_.size(), "Stokes solver: warm-start slot past 2");
    std::optional<Eigen::VectorXd>& cache = caches_[slot];
    auto [omega, iterations] = vorticity_->solve_from(rhs, cache ? &*cache : nullptr, tol);
    // As in the flow solves: a non-finite result is no warm start.
    if (omega.allFinite())
        cache = omega;
    else
        cache.reset();
    return {std::move(omega), iterations};
}

// Does nothing without a correction; the mesh is checked only when a correction will use it.
void SurfaceStokes::clamp(Eigen::VectorXd& psi, const Mesh& mesh) {
    require(static_cast<std::size_t>(psi.size()) == n_, "Stokes solver: psi needs one value per vertex");
    if (!correction_) return;
    check_mesh(mesh);
    correction_->apply(psi, mesh, *edges_, frames_);
}

}  // namespace kestrin::dec
