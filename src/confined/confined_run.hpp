#pragma once
// One confined active nematic run: the Landau-de Gennes problem on the mesh,
// the stream-function Stokes solver with its wall condition, the current Q
// and the diagnostics of the last step.
//
// A step solves the creeping flow from the stress of the current Q (warm
// started from the previous step's stream function), then advances Q by
//     dQ/dt + u.grad Q = H / gamma + S
// with the Frank term implicit; `picard` > 1 repeats the pair, each time
// advancing the start-of-step Q in the flow of the latest iterate. After
// every step the field is tested for run-away: a vertex whose order or whose
// explicit update is not finite, an order past 100 s0, or an implicit solve
// that failed (broke down, or met numbers out of the double range) stops the
// run with a diagnostic, the state left in place for inspection. A run that
// ran away refuses further steps until it is reset or given a new Q.
//
// A step given a RunMonitor asks it about every 0.1 s of work (between
// Picard iterations and inside every conjugate-gradient loop); when it says
// stop, the step is abandoned: the state, the warm starts and the step
// count stay as the last whole step left them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "mesh/confined_mesh.hpp"
#include "confined/ldg_problem.hpp"
#include "core/run_monitor.hpp"
#include "dec/surface_stokes.hpp"

namespace kestrin::confined {

// A run's constructor arguments. Their fields (names, docs, defaults,
// checks) are declared in confined/run_options_table.hpp; the members stay
// in the order a pickled run holds them.
struct ConfinedRunOptions {
    double active_length = 0.0, coherence_length = 0.0;
    std::uint64_t resolution = 0;
    double q_anchor = 1.0;
    std::string wall = "noslip";  // as given; lower-cased (ASCII) when checked
    double wall_h = 0.05;
    std::optional<double> dt;  // 1e-4 when absent
    std::uint64_t seed = 0;
    std::uint64_t picard = 1;
    bool full_stress = true, elastic_mask = true;
    double elastic_h = 0.5, cg_tol = 1e-8, stokes_tol = 1e-8;
};

// Why a run could not be built: a refused argument (the caller's fault), or
// an operator assembly or wall factorisation that failed.
struct ConfinedRunError {
    enum class Kind { invalid_argument, build_failed } kind;
    std::string text;
};

// The checks of the constructor's arguments in order; the first failure's
// text, or nothing.
std::optional<std::string> check_run_options(const ConfinedRunOptions& o);

// The diagnostics read from Python, in the order they are reported.
struct ConfinedRunStats {
    std::uint64_t step = 0;
    double time = 0.0;
    std::uint64_t n_plus = 0, n_minus = 0;
    double charge = 0.0, s_median = 0.0, speed_max = 0.0, worst_dq = 0.0, courant = 0.0;
    std::uint64_t cg_iterations = 0, stokes_iterations = 0;
};

// The part of a run that evolves: what a saved run must carry to continue
// bit for bit.
struct ConfinedRunState {
    QField q;
    std::optional<Eigen::VectorXd> psi;
    std::optional<Eigen::Matrix3Xd> velocity;
    std::uint64_t n_steps = 0;
    double worst_dq = 0.0, courant = 0.0;
    std::uint64_t cg_iterations = 0, stokes_iterations = 0;
    std::optional<std::uint64_t> unstable_at;  // the step that ran away
    std::array<std::optional<Eigen::VectorXd>, 3> stokes_caches;
};

// Wall-clock time of the parts of the steps since the last reset, for
// profiling: the stress, the flow solve (split further by the Stokes
// solver's own timings), the psi Hessian fit and the Landau-de Gennes step.
struct StepTimings {
    double stress_s = 0.0, flow_s = 0.0, fit_s = 0.0, ldg_s = 0.0, total_s = 0.0;
    std::uint64_t steps = 0;
};

class ConfinedRun {
public:
    static std::expected<ConfinedRun, ConfinedRunError> create(const mesh::ConfinedMesh2& mesh,
                                                               const ConfinedRunOptions& options);

    ConfinedRun(ConfinedRun&&) noexcept;
    ConfinedRun& operator=(ConfinedRun&&) noexcept;
    ~ConfinedRun();

    // One step; the run-away diagnostic when the field ran away (the state
    // stays as the failed step left it). Allocates nothing after the first,
    // unless `monitor` stops it.
    std::optional<std::string> step(RunMonitor* monitor = nullptr);
    // Refusal text while the run has run away, else nothing.
    std::optional<std::string> refusal() const;
    // One passive step (no flow) and the run-away test; the change through
    // `change` (untouched when `monitor` stopped the step).
    std::optional<std::string> relax_step(double& change, RunMonitor* monitor = nullptr);

    void reset(std::uint64_t seed);
    // Replaces Q (n values each) and re-imposes the anchoring; psi is kept.
    void set_q(const Eigen::VectorXd& q1, const Eigen::VectorXd& q2);
    // Forgets the stored velocity: the next read solves it from the current Q.
    void discard_velocity() { state_.velocity.reset(); }
    // The stored velocity, solved from the current Q when none is stored.
    const Eigen::Matrix3Xd& velocity();
    // The stream function of that velocity (u = (-dpsi/dy, dpsi/dx)).
    const Eigen::VectorXd& stream_function() {
        velocity();
        return *state_.psi;
    }

    ConfinedRunStats stats() const;
    DefectSummary defects(std::optional<double> merge) const;
    double free_energy() const { return problem_->free_energy(state_.q); }

    std::size_t n() const { return problem_->n(); }
    const QField& q() const { return state_.q; }
    // S = sqrt(tr Q^2) and the director angle in [-pi/2, pi/2) at every
    // vertex (order_fields.hpp).
    Eigen::VectorXd order_parameter() const;
    Eigen::VectorXd director_angle() const;
    const ConfinedParams& params() const { return problem_->params(); }
    const ConfinedRunOptions& options() const { return options_; }
    const std::string& wall() const { return wall_; }
    double dt() const { return dt_; }
    double time() const { return static_cast<double>(state_.n_steps) * dt_; }
    std::uint64_t n_steps() const { return state_.n_steps; }
    double diffusive_dt_limit() const;
    const Eigen::VectorXd& local_h() const { return problem_->local_h(); }
    const mesh::ConfinedMesh2& mesh() const { return problem_->mesh(); }
    std::size_t wall_vertices() const { return wall_list_.size(); }
    std::size_t elastic_mask_vertices() const { return elastic_mask_list_.size(); }
    double default_merge() const { return merge_; }

    const StepTimings& timings() const { return timings_; }
    const dec::StokesTimings& stokes_timings() const { return stokes_->timings(); }
    void reset_timings() {
        timings_ = {};
        stokes_->reset_timings();
    }

    // The evolving state, for saving and restoring a run.
    ConfinedRunState save_state() const;
    // The live state (its stokes_caches member is unused: the slots live in
    // the Stokes solver) and the live warm-start slots, read without a copy.
    const ConfinedRunState& state() const { return state_; }
    const std::array<std::optional<Eigen::VectorXd>, 3>& stokes_caches() const { return stokes_->caches(); }
    // Installs a saved state as it is (no anchoring, no checks beyond sizes:
    // false when the sizes do not fit this run).
    bool load_state(ConfinedRunState s);

private:
    ConfinedRun() = default;
    // The flow of Q (one Stokes solve) into psi_work_/vel_work_; its iterations.
    std::size_t solve_flow(const QField& q, dec::SolvePoll* poll = nullptr);
    // `solve_failed`: the step's implicit solve broke down or met
    // non-finite numbers.
    std::optional<std::string> run_away_test(bool solve_failed);

    ConfinedRunOptions options_;
    std::unique_ptr<LdgProblem> problem_;
    std::unique_ptr<dec::SurfaceStokes> stokes_;
    std::vector<std::size_t> elastic_mask_list_, wall_list_;
    std::vector<std::uint8_t> elastic_mask_;
    std::string wall_;
    double dt_ = 1e-4, merge_ = 0.0;
    ConfinedRunState state_;
    StepTimings timings_;
    // Work space every step reuses.
    QField work_;
    LdgStress stress_;
    VertexGradients grad_u_;
    Eigen::VectorXd psi_work_, order_;
    dec::VelocityField vel_work_;
    // The warm-start slot a step overwrites, kept to be put back when the
    // step is abandoned (sized n once, so keeping it allocates nothing).
    Eigen::VectorXd slot_backup_;
};

}  // namespace kestrin::confined
