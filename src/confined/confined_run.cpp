// The confined run: construction in dependency order, the step with its
// Picard iterations on the flow, and the run-away test.
#include "confined/confined_run.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "confined/order_fields.hpp"
#include "confined/run_options_table.hpp"
#include "core/internal_fault.hpp"
#include "core/numfmt.hpp"
#include "core/quoted.hpp"

namespace kestrin::confined {

namespace {

// The wall keyword as checked and stored: lower-cased in ASCII only.
std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The base list followed, in vertex order, by every other vertex whose
// local element size lies in (0, limit): the wall and the thin layer next
// to it.
std::vector<std::size_t> wall_and_thin_layer(const std::vector<std::size_t>& base, const Eigen::VectorXd& local_h,
                                             double limit) {
    std::vector<std::size_t> list = base;
    std::vector<std::uint8_t> in(static_cast<std::size_t>(local_h.size()), 0);
    for (std::size_t v : base) in[v] = 1;
    for (std::size_t v = 0; v < in.size(); ++v) {
        const double h = local_h[static_cast<Eigen::Index>(v)];
        if (!in[v] && h > 0.0 && h < limit) list.push_back(v);
    }
    return list;
}

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// max with NaN propagating: a diagnostic of a blown-up field must not look
// finite because a comparison skipped the NaN.
double nan_max(double a, double b) { return std::isnan(a) || std::isnan(b) ? std::nan("") : std::max(a, b); }

}  // namespace

std::optional<std::string> run_options_checks::wall_keyword(const ConfinedRunOptions& o) {
    const std::string wall = ascii_lower(o.wall);
    if (wall == "noslip" || wall == "freeslip") return std::nullopt;
    return "wall must be \"noslip\" or \"freeslip\", got " + quoted(wall);
}

std::optional<std::string> check_run_options(const ConfinedRunOptions& o) { return records::first_failure(o); }

ConfinedRun::ConfinedRun(ConfinedRun&&) noexcept = default;
ConfinedRun& ConfinedRun::operator=(ConfinedRun&&) noexcept = default;
ConfinedRun::~ConfinedRun() = default;

std::expected<ConfinedRun, ConfinedRunError> ConfinedRun::create(const mesh::ConfinedMesh2& mesh,
                                                                 const ConfinedRunOptions& options) {
    if (auto refused = check_run_options(options))
        return std::unexpected(ConfinedRunError{ConfinedRunError::Kind::invalid_argument, *refused});
    ConfinedRun run;
    run.options_ = options;
    run.wall_ = ascii_lower(options.wall);
    run.dt_ = options.dt.value_or(1e-4);
    ConfinedParams params =
        ConfinedParams::from_lengths(options.active_length, options.coherence_length, options.resolution);
    params.dt = run.dt_;

    auto problem = LdgProblem::build(mesh.clone_inner(), params, options.q_anchor);
    if (!problem)
        return std::unexpected(ConfinedRunError{ConfinedRunError::Kind::build_failed,
                                                "assembling the operators: " + problem.error().text()});
    run.problem_ = std::make_unique<LdgProblem>(std::move(*problem));
    const LdgProblem& p = *run.problem_;
    const mesh::ConfinedMesh2& own = p.mesh();

    run.wall_list_ = wall_and_thin_layer(own.boundary_vertices, p.local_h(), options.wall_h);
    auto stokes = run.wall_ == "freeslip"
                      ? dec::SurfaceStokes::new_confined_screened(p.ops(), own.mesh, run.wall_list_)
                      : dec::SurfaceStokes::new_confined_clamped_screened(p.ops(), own.mesh, run.wall_list_);
    if (!stokes)
        return std::unexpected(
            ConfinedRunError{ConfinedRunError::Kind::build_failed, "factorising the Stokes wall: " + stokes.error()});
    run.stokes_ = std::make_unique<dec::SurfaceStokes>(std::move(*stokes));

    if (options.elastic_mask)
        run.elastic_mask_list_ = wall_and_thin_layer(own.boundary_vertices, p.local_h(), options.elastic_h);
    const std::size_t n = p.n();
    run.elastic_mask_.assign(n, 0);
    for (std::size_t v : run.elastic_mask_list_) run.elastic_mask_[v] = 1;
    run.merge_ = 1.5 * own.quality.max_edge;

    run.state_.q = p.random_state(options.seed);
    // Work space sized once; a step then only overwrites it.
    run.work_ = QField::zeros(n);
    run.stress_ = {Eigen::VectorXd::Zero(static_cast<Eigen::Index>(n)),
                   Eigen::VectorXd::Zero(static_cast<Eigen::Index>(n)),
                   Eigen::VectorXd::Zero(static_cast<Eigen::Index>(n))};
    run.grad_u_ = VertexGradients::Zero(4, static_cast<Eigen::Index>(n));
    run.psi_work_ = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(n));
    run.order_ = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(n));
    run.vel_work_ = dec::VelocityField::zeros(n);
    run.slot_backup_ = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(n));
    return run;
}

std::size_t ConfinedRun::solve_flow(const QField& q, dec::SolvePoll* poll) {
    const bool warm = state_.psi.has_value();
    if (warm) psi_work_ = *state_.psi;  // the previous step's psi in every Picard iteration
    const ConfinedParams& prm = problem_->params();
    const dec::Mesh& mesh = problem_->mesh().mesh;
    dec::CgOutcome out;
    if (options_.full_stress) {
        const auto t0 = Clock::now();
        problem_->beris_edwards_stress_masked(q, elastic_mask_, stress_);
        timings_.stress_s += seconds_since(t0);
        out = stokes_->solve_stress_warm_into(stress_, prm.eta, options_.stokes_tol, mesh, psi_work_, warm, vel_work_,
                                              poll);
    } else {
        out = stokes_->solve_warm_into(q.q1, q.q2, prm.zeta, prm.eta, mesh, options_.stokes_tol, psi_work_, warm,
                                       vel_work_, poll);
    }
    return out.iterations;
}

std::optional<std::string> ConfinedRun::refusal() const {
    if (!state_.unstable_at) return std::nullopt;
    return "the run went unstable at step " + fmt::integer(*state_.unstable_at) +
           "; call reset or set_q before stepping again";
}

std::optional<std::string> ConfinedRun::step(RunMonitor* monitor) {
    const auto start = Clock::now();
    dec::SolvePoll poll(monitor);
    // The only state a step changes before its end is the Stokes solver's
    // warm-start slot (slot 1 for the full stress, 0 for the active one):
    // kept here so that an abandoned step can put it back.
    const std::size_t slot = options_.full_stress ? 1 : 0;
    const std::optional<Eigen::VectorXd>& cached = stokes_->caches()[slot];
    const bool had_slot = monitor && cached && cached->size() == slot_backup_.size();
    if (had_slot) slot_backup_ = *cached;

    LdgStepOutcome out;
    std::size_t stokes_iterations = 0;
    for (std::uint64_t m = 0; m < options_.picard && !poll.stop(); ++m) {
        // Q_m: the start-of-step field, then the latest iterate.
        auto t = Clock::now();
        stokes_iterations = solve_flow(m == 0 ? state_.q : work_, &poll);
        timings_.flow_s += seconds_since(t);
        if (poll.stopped()) break;
        t = Clock::now();
        problem_->velocity_gradients_from_psi(psi_work_, grad_u_);
        timings_.fit_s += seconds_since(t);
        t = Clock::now();
        work_.q1 = state_.q.q1;
        work_.q2 = state_.q.q2;
        out = problem_->step_active_with_du(work_, vel_work_.u, grad_u_, dt_, options_.cg_tol, &poll);
        timings_.ldg_s += seconds_since(t);
    }
    if (poll.stopped()) {
        // Abandoned: only the warm-start slot may have moved (an allocation
        // here is no matter: the run is stopping).
        auto caches = stokes_->caches();
        caches[slot] = had_slot ? std::optional<Eigen::VectorXd>(slot_backup_) : std::nullopt;
        stokes_->set_caches(std::move(caches));
        return std::nullopt;
    }
    // Courant number |u| dt / h at the element each vertex sits in.
    double courant = 0.0;
    const Eigen::VectorXd& h = problem_->local_h();
    for (Eigen::Index v = 0; v < h.size(); ++v)
        if (h[v] > 0.0) courant = nan_max(courant, vel_work_.u.col(v).norm() * dt_ / h[v]);

    if (state_.psi)
        *state_.psi = psi_work_;
    else
        state_.psi = psi_work_;
    if (state_.velocity)
        *state_.velocity = vel_work_.u;
    else
        state_.velocity = vel_work_.u;
    std::swap(state_.q, work_);
    ++state_.n_steps;
    state_.worst_dq = out.change;
    state_.courant = courant;
    state_.cg_iterations = out.iterations;
    state_.stokes_iterations = stokes_iterations;
    auto failure = run_away_test(out.cg_broke_down || out.cg_non_finite);
    timings_.total_s += seconds_since(start);
    ++timings_.steps;
    return failure;
}

std::optional<std::string> ConfinedRun::relax_step(double& change, RunMonitor* monitor) {
    state_.velocity.reset();
    dec::SolvePoll poll(monitor);
    const LdgStepOutcome out = problem_->step_passive(state_.q, dt_, 1e-10, &poll);
    if (out.cancelled) return std::nullopt;  // Q untouched
    change = out.change;
    state_.worst_dq = change;
    return run_away_test(out.cg_broke_down || out.cg_non_finite);
}

std::optional<std::string> ConfinedRun::run_away_test(bool solve_failed) {
    const std::size_t n = problem_->n();
    if (n == 0) return std::nullopt;
    const double s0 = problem_->params().s0();
    const auto& bad = problem_->non_finite_updates();
    // S = sqrt(tr Q^2); a vertex whose new Q or explicit update is not finite
    // counts as S = +inf, the first such being the worst.
    double s_max = 0.0;
    std::size_t worst = n;
    std::size_t above = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto k = static_cast<Eigen::Index>(i);
        const double q1 = state_.q.q1[k], q2 = state_.q.q2[k];
        double s = kestrin::confined::order_parameter(q1, q2);
        if (!std::isfinite(s) || (i < bad.size() && bad[i])) s = std::numeric_limits<double>::infinity();
        if (worst == n || s > s_max) s_max = s, worst = i;
        if (s > 2.0 * s0) ++above;
    }
    const double dq = state_.worst_dq;
    const bool visible = !(std::isfinite(dq) && std::isfinite(s_max) && !(s_max > 100.0 * s0));
    if (!visible && !solve_failed) return std::nullopt;
    state_.unstable_at = state_.n_steps;
    const dec::Point2 at = problem_->mesh().mesh.vertices[worst];
    const bool on_wall = problem_->is_boundary()[worst] != 0;
    // A failed solve can leave a field that looks tame, even unchanged, but
    // solves nothing: when S and dQ do not show it, the cause comes first.
    // With data in range it fails only when K dt / gamma swamps the mass
    // matrix (p.Ap underflows) or overflows.
    const std::string cause =
        solve_failed && !visible ? "the implicit Frank solve failed (dt is too large for it to be solved); " : "";
    return "the run went unstable at step " + fmt::integer(state_.n_steps) + " (t = " + fmt::fixed(time(), 4) +
           "): " + cause + "S reached " + fmt::sci(s_max, 3) + " against an equilibrium s0 of " + fmt::fixed(s0, 4) +
           ", worst dQ " + fmt::sci(dq, 3) + ". The worst vertex is " + fmt::integer(std::uint64_t{worst}) + " at (" +
           fmt::fixed(at.x, 3) + ", " + fmt::fixed(at.y, 3) + "), local h " +
           fmt::fixed(problem_->local_h()[static_cast<Eigen::Index>(worst)], 4) + ", " + (on_wall ? "on" : "off") +
           " the wall; " + fmt::integer(std::uint64_t{above}) + " of " + fmt::integer(std::uint64_t{n}) +
           " vertices are above 2 s0. Reduce dt, or raise h_min when meshing.";
}

void ConfinedRun::reset(std::uint64_t seed) {
    state_.q = problem_->random_state(seed);
    state_.psi.reset();
    state_.velocity.reset();
    state_.n_steps = 0;
    state_.worst_dq = 0.0;
    state_.courant = 0.0;
    state_.unstable_at.reset();
    // A fresh run starts its vorticity solves cold too; a warm start left
    // over from the old run would change the new run's bits.
    stokes_->clear_caches();
}

void ConfinedRun::set_q(const Eigen::VectorXd& q1, const Eigen::VectorXd& q2) {
    require(static_cast<std::size_t>(q1.size()) == n() && static_cast<std::size_t>(q2.size()) == n(),
            "set_q: component length differs from the vertex count");
    state_.q.q1 = q1;
    state_.q.q2 = q2;
    problem_->impose_anchoring(state_.q);
    state_.velocity.reset();
    state_.unstable_at.reset();
}

const Eigen::Matrix3Xd& ConfinedRun::velocity() {
    if (!state_.velocity) {
        solve_flow(state_.q);
        state_.psi = psi_work_;
        state_.velocity = vel_work_.u;
    }
    return *state_.velocity;
}

ConfinedRunStats ConfinedRun::stats() const {
    ConfinedRunStats s;
    s.step = state_.n_steps;
    s.time = time();
    const DefectSummary d = problem_->defect_summary(state_.q, merge_);
    s.n_plus = d.n_plus;
    s.n_minus = d.n_minus;
    s.charge = d.charge;
    // The median order: ascending with NaN last (a total order, so the sort
    // is defined whatever the field holds), element n/2.
    Eigen::VectorXd order = order_parameter();
    std::vector<double> v(order.data(), order.data() + order.size());
    std::stable_sort(v.begin(), v.end(), [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
    s.s_median = v.empty() ? 0.0 : v[v.size() / 2];
    if (state_.velocity)
        for (Eigen::Index i = 0; i < state_.velocity->cols(); ++i)
            s.speed_max = nan_max(s.speed_max, state_.velocity->col(i).norm());
    s.worst_dq = state_.worst_dq;
    s.courant = state_.courant;
    s.cg_iterations = state_.cg_iterations;
    s.stokes_iterations = state_.stokes_iterations;
    return s;
}

Eigen::VectorXd ConfinedRun::order_parameter() const { return kestrin::confined::order_parameter(state_.q); }
Eigen::VectorXd ConfinedRun::director_angle() const { return kestrin::confined::director_angle(state_.q); }

DefectSummary ConfinedRun::defects(std::optional<double> merge) const {
    return problem_->defect_summary(state_.q, merge.value_or(merge_));
}

double ConfinedRun::diffusive_dt_limit() const {
    double h = std::numeric_limits<double>::infinity();
    for (double v : local_h())
        if (v > 0.0) h = std::min(h, v);
    if (!std::isfinite(h)) return h;
    const ConfinedParams& p = params();
    return p.gamma * h * h / (4.0 * p.k_frank);
}

ConfinedRunState ConfinedRun::save_state() const {
    ConfinedRunState s = state_;
    s.stokes_caches = stokes_->caches();
    return s;
}

bool ConfinedRun::load_state(ConfinedRunState s) {
    const auto n = static_cast<Eigen::Index>(this->n());
    auto fits = [n](const std::optional<Eigen::VectorXd>& v) { return !v || v->size() == n; };
    if (s.q.q1.size() != n || s.q.q2.size() != n || !fits(s.psi)) return false;
    if (s.velocity && s.velocity->cols() != n) return false;
    for (const auto& c : s.stokes_caches)
        if (!fits(c)) return false;
    stokes_->set_caches(std::move(s.stokes_caches));
    s.stokes_caches = {};
    state_ = std::move(s);
    return true;
}

}  // namespace kestrin::confined
