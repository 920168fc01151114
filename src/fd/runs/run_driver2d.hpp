#pragma once
// The driver every 2D run shares: a physics step seeded for the run, the
// generic loop, and an observer collecting one record per snapshot.
#include <cstdint>
#include <type_traits>

#include "core/flush_subnormals.hpp"
#include "core/noise.hpp"
#include "core/params2d.hpp"
#include "core/run_options.hpp"
#include "core/runner.hpp"

namespace kestrin::fd {

// Steps `state` (the caller's copy of the initial state) n_steps times,
// observing it every snap_every steps from step 0 (never when snap_every is
// 0; the final state only on the cadence). Returns the Sink's records; a
// monitor or a callback that stops the run leaves the records and the state
// of the steps taken so far. `opt` continues a run from its step
// start_step (the initial state is then not observed: the run it continues
// observed it), keys the noise by a seed, and hands each snapshot's record
// and state to on_snapshot right after the sink keeps the record (a
// RunOptions<Record, State>; the default asks for none of it).
struct NoRunOptions {};

template <class Physics, class Sink, class State, class Options = NoRunOptions>
auto run_model_2d(State& state, const ActiveNematicParams& p, std::uint64_t n_steps, std::uint64_t snap_every,
                  RunMonitor* monitor = nullptr, const Options& opt = {}) {
    constexpr bool has_options = !std::is_same_v<Options, NoRunOptions>;
    // Without a seed it depends only on the record's grid and the step
    // count, so equal calls give equal runs; it is drawn from only when
    // noise_amp > 0.
    Physics physics(p, LangevinNoise::per_run_seed(p.nx, p.ny, n_steps));
    if constexpr (has_options) {
        if (opt.seed) physics.key_noise(*opt.seed);
    }
    Sink sink(p);
    // A step that can skip its per-step mean order parameter does so unless
    // the observer reads it.
    if constexpr (requires { physics.report_mean(false); }) physics.report_mean(Sink::reads_step_mean);
    const FlushSubnormals flush;  // restores the caller's state on every exit
    RunConfig cfg{n_steps, snap_every, p.dt, false};
    if constexpr (has_options) cfg.first_step = opt.start_step;
    if constexpr (!has_options) {
        SimulationRunner::run(cfg, state, physics, sink, monitor);
    } else if (opt.on_snapshot) {
        using Callback = std::remove_cvref_t<decltype(opt.on_snapshot)>;
        // The callback sees the record the sink has just kept.
        struct Told {
            Sink& sink;
            const Callback& tell;
            bool observe(std::uint64_t step, const State& s, const StepStats& last, double t) {
                sink.observe(step, s, last, t);
                return tell(sink.stats().back(), s);
            }
        } told{sink, opt.on_snapshot};
        SimulationRunner::run(cfg, state, physics, told, monitor);
    } else {
        SimulationRunner::run(cfg, state, physics, sink, monitor);
    }
    return sink.take();
}

}  // namespace kestrin::fd
