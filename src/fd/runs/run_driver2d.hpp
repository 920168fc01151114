#pragma once
// The driver every 2D run shares: a physics step seeded for the run, the
// generic loop, and an observer collecting one record per snapshot.
#include <cstdint>

#include "core/flush_subnormals.hpp"
#include "core/noise.hpp"
#include "core/params2d.hpp"
#include "core/runner.hpp"

namespace kestrin::fd {

// Steps `state` (the caller's copy of the initial state) n_steps times,
// observing it every snap_every steps from step 0 (never when snap_every is
// 0; the final state only on the cadence). Returns the Sink's records; a
// monitor that stops the run leaves the records and the state of the steps
// taken so far.
template <class Physics, class Sink, class State>
auto run_model_2d(State& state, const ActiveNematicParams& p, std::uint64_t n_steps, std::uint64_t snap_every,
                  RunMonitor* monitor = nullptr) {
    // The seed depends only on the record's grid and the step count, so equal
    // calls give equal runs; it is drawn from only when noise_amp > 0.
    Physics physics(p, LangevinNoise::per_run_seed(p.nx, p.ny, n_steps));
    Sink sink(p);
    // A step that can skip its per-step mean order parameter does so unless
    // the observer reads it.
    if constexpr (requires { physics.report_mean(false); }) physics.report_mean(Sink::reads_step_mean);
    const FlushSubnormals flush;  // restores the caller's state on every exit
    SimulationRunner::run(RunConfig{n_steps, snap_every, p.dt, false}, state, physics, sink, monitor);
    return sink.take();
}

}  // namespace kestrin::fd
