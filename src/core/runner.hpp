#pragma once
// The generic time loop shared by the 2D and 3D runs: a physics step advances
// the state in place, an observer receives snapshots.
#include <array>
#include <concepts>
#include <cstdint>
#include <optional>

#include "core/run_monitor.hpp"

namespace kestrin {

struct RunConfig {
    // Which states the cadence observes, every snap_every = k steps: from the
    // initial state on (steps 0, k, 2k, ...: the 2D runs, whose first record
    // is the state they were given), or only states a step made (k, 2k, ...:
    // the 3D runs, whose snapshot files start at step k).
    enum class Cadence { include_initial, skip_initial };

    std::uint64_t n_steps = 0;
    std::uint64_t snap_every = 0;  // 0: no periodic snapshots
    double dt = 0.0;               // only used to report times
    bool final_snapshot = false;   // also observe the last state off the cadence
    Cadence cadence = Cadence::include_initial;
    // The number of the first step: a run that continues another from its
    // step k passes k, so that its steps are k, k+1, ..., its times k dt on,
    // and its cadence that of the run it continues. The state it starts from
    // was that run's last (observed there when on the cadence), so it is
    // never observed again.
    std::uint64_t first_step = 0;
};

// Per-step diagnostics. Slot 1 carries the mean scalar order parameter of
// the state after the step; the other slots are free optional diagnostics.
struct StepStats {
    std::array<std::optional<double>, 5> values{};
    static StepStats with_mean_s(double s) {
        StepStats st;
        st.values[1] = s;
        return st;
    }
    std::optional<double> mean_s() const { return values[1]; }
};

template <class P, class State>
concept PhysicsStep = requires(P p, State& s, double t) {
    { p.step(s, t) } -> std::same_as<StepStats>;
};

// A state whose values a monitored run can check for NaN and infinity:
// state_is_finite(state), found next to the state's type.
template <class State>
concept FiniteCheckable = requires(const State& s) {
    { state_is_finite(s) } -> std::same_as<bool>;
};

template <class O, class State>
concept Observer = requires(O o, std::uint64_t i, const State& s, const StepStats& st, double t) {
    o.observe(i, s, st, t);
};

// An observer whose observe() returns false to stop the run there (a
// caller's callback that failed, say): the loop then returns at once, the
// state being the one just observed.
template <class O, class State>
concept StoppingObserver = requires(O o, std::uint64_t i, const State& s, const StepStats& st, double t) {
    { o.observe(i, s, st, t) } -> std::same_as<bool>;
};

struct SimulationRunner {
    // For i = 0..n_steps, with step number k = first_step + i: observe on the
    // cadence of k (and at the end when asked), then step to time (k+1)*dt.
    // The initial state is observed when snap_every > 0, the cadence
    // includes it and first_step is 0; n_steps = 0 then gives one
    // observation and no step.
    template <class State, PhysicsStep<State> P, Observer<State> O>
    static void run(const RunConfig& cfg, State& state, P& physics, O& observer) {
        loop<false>(cfg, state, physics, observer, nullptr);
    }

    // The same loop, reporting to `monitor` (when not null): the state is
    // checked for non-finite values at every observation and after the last
    // step (the initial state too when n_steps = 0), until the first check
    // that finds one, and a poll is offered between steps about every 0.1 s,
    // never after the last, just after telling it the steps done. Returns
    // false when the monitor or a stopping observer stopped the run.
    template <FiniteCheckable State, PhysicsStep<State> P, Observer<State> O>
    static bool run(const RunConfig& cfg, State& state, P& physics, O& observer, RunMonitor* monitor) {
        if (!monitor) {
            loop<false>(cfg, state, physics, observer, nullptr);
            return true;
        }
        return loop<true>(cfg, state, physics, observer, monitor);
    }

private:
    template <bool Monitored, class State, class P, class O>
    static bool loop(const RunConfig& cfg, State& state, P& physics, O& observer, RunMonitor* monitor) {
        StepStats last{};
        [[maybe_unused]] PollPacer pacer;
        [[maybe_unused]] bool finite = true;
        for (std::uint64_t i = 0;; ++i) {
            const std::uint64_t k = cfg.first_step + i;
            const bool on_cadence =
                cfg.snap_every > 0 && k % cfg.snap_every == 0 &&
                (i > 0 || (cfg.first_step == 0 && cfg.cadence == RunConfig::Cadence::include_initial));
            const bool observed = on_cadence || (cfg.final_snapshot && i == cfg.n_steps);
            const double t = static_cast<double>(k) * cfg.dt;
            if (observed) {
                if constexpr (StoppingObserver<O, State>) {
                    if (!observer.observe(k, static_cast<const State&>(state), last, t)) return false;
                } else {
                    observer.observe(k, static_cast<const State&>(state), last, t);
                }
            }
            if constexpr (Monitored) {
                if (finite && (observed || i == cfg.n_steps) && !state_is_finite(static_cast<const State&>(state))) {
                    finite = false;
                    if (!monitor->non_finite(k, t)) return false;
                }
            }
            if (i >= cfg.n_steps) break;
            if constexpr (Monitored) {
                if (pacer.due()) {
                    monitor->steps_done(i);
                    if (!monitor->poll()) return false;
                }
            }
            // A step whose noise is keyed by the step number is told it.
            if constexpr (requires { physics.begin_step(k); }) physics.begin_step(k);
            last = physics.step(state, static_cast<double>(k + 1) * cfg.dt);
        }
        return true;
    }
};

}  // namespace kestrin
