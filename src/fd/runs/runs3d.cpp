#include "fd/runs/runs3d.hpp"

#include "core/flush_subnormals.hpp"
#include "core/internal_fault.hpp"
#include "core/runner.hpp"
#include "fd/runs/run_output3d.hpp"
#include "fd/runs/stats_json3d.hpp"
#include "fd/runs/steps3d.hpp"

namespace kestrin::fd {
namespace {

Grid3D record_grid(const ActiveNematicParams3D& p) { return grid3d(p.nx, p.ny, p.nz, p.dx); }

std::array<std::uint64_t, 4> shape_of(const ActiveNematicParams3D& p, std::uint64_t comps) {
    return {p.nx, p.ny, p.nz, comps};
}

LineReading read_lines(const QField3D& q, const ActiveNematicParams3D& p, const LineReader* lines) {
    if (!lines) return {};
    return (*lines)(q, p.disclination_fraction, p.disclination_floor());
}

// The shared loop (core/runner.hpp) on the 3D cadence: snapshots after every
// step s divisible by snap_every, never of the initial state. The model
// steps with advance(): the per-step mean order parameter the loop could
// carry (an eigen-decomposition per vertex) is read by no 3D snapshot. With
// a monitor, the state is checked for NaN and infinity at every snapshot and
// at the end, and the monitor is polled between steps about every 0.1 s;
// either may stop the loop, which then returns false with the state of the
// last completed step. `take(s, state, time)` makes the snapshot of step s
// and returns false to stop the run there. Steps are numbered from
// first_step on.
template <class State, class Model, class Take>
bool run_on_3d_cadence(State& state, Model& model, std::uint64_t n_steps, std::uint64_t snap_every, double dt,
                       std::uint64_t first_step, RunMonitor* monitor, Take take) {
    struct Advance {
        Model& model;
        StepStats step(State& s, double /*t: the model keeps its own time*/) {
            model.advance(s);
            return {};
        }
    } physics{model};
    struct Snapshots {
        Take& take;
        bool observe(std::uint64_t s, const State& st, const StepStats&, double time) { return take(s, st, time); }
    } observer{take};
    const RunConfig cfg{n_steps, snap_every, dt, false, RunConfig::Cadence::skip_initial, first_step};
    return SimulationRunner::run(cfg, state, physics, observer, monitor);
}

}  // namespace

DryRun3D run_dry_active_nematic_3d(const QField3D& q_init, const ActiveNematicParams3D& p, std::uint64_t n_steps,
                                   std::uint64_t snap_every, const std::string& out_dir, const LineReader* lines,
                                   RunMonitor* monitor, const RunOptions<SnapStats3D, QField3D>& opt, VtkSeries3D* vtk,
                                   std::span<const CallArgument> call) {
    require(q_init.grid().same_extents(record_grid(p)), "q_init is not on the parameter record's grid");
    write_params_file(p, {"run_dry_active_nematic_3d", n_steps, snap_every, out_dir, lines != nullptr, call});
    const FlushSubnormals flush;  // restores the caller's state on every exit
    DryRun3D run{q_init, {}, true, std::nullopt};
    Cartesian3DDry step(p, opt.start_step);
    run.completed =
        run_on_3d_cadence(run.q, step, n_steps, snap_every, p.dt, opt.start_step, monitor,
                          [&](std::uint64_t s, const QField3D& q, double time) {
                              const LineReading r = read_lines(q, p, lines);
                              run.stats.push_back(compute_snap_stats(q, r.curves, nullptr, r.threshold, time));
                              write_snapshot_field(snapshot_path(out_dir, "q", s), q.values(), shape_of(p, 5));
                              if (vtk) vtk->add(s, time, q, nullptr, nullptr, lines ? &r.full : nullptr);
                              return !opt.on_snapshot || opt.on_snapshot(run.stats.back(), q);
                          });
    if (vtk) vtk->finish();
    run.stats_failure = write_stats_file(out_dir, stats_json(run.stats));
    return run;
}

BechRun3D run_bech_3d(const QField3D& q_init, const ScalarField3D& phi_init, const ActiveNematicParams3D& p,
                      std::uint64_t n_steps, std::uint64_t snap_every, const std::string& out_dir,
                      const LineReader* lines, RunMonitor* monitor, const RunOptions<BechStats3D, BechState3D>& opt,
                      VtkSeries3D* vtk, std::span<const CallArgument> call) {
    const Grid3D g = record_grid(p);
    require(q_init.grid().same_extents(g), "q_init is not on the parameter record's grid");
    require(phi_init.grid().same_extents(g), "phi_init is not on the parameter record's grid");
    write_params_file(p, {"run_bech_3d", n_steps, snap_every, out_dir, lines != nullptr, call});
    const FlushSubnormals flush;  // restores the caller's state on every exit
    BechState3D state{q_init, phi_init, VelocityField3D(g)};
    std::vector<BechStats3D> stats;
    Cartesian3DBech step(p, opt.start_step);
    const bool completed =
        run_on_3d_cadence(state, step, n_steps, snap_every, p.dt, opt.start_step, monitor,
                          [&](std::uint64_t s, const BechState3D& st, double time) {
                              BechStats3D rec;
                              rec.time = time;
                              const LineReading r = read_lines(st.q, p, lines);
                              const QField3D::OrderMeans m = st.q.order_means();
                              rec.mean_s = m.mean_s;
                              rec.biaxiality_p = m.mean_p;
                              rec.mean_phi = st.phi.mean();
                              rec.lines = reduce_lines(r.curves, r.threshold);
                              stats.push_back(rec);
                              write_snapshot_field(snapshot_path(out_dir, "q", s), st.q.values(), shape_of(p, 5));
                              write_snapshot_field(snapshot_path(out_dir, "phi", s), st.phi.values(), shape_of(p, 1));
                              write_snapshot_field(snapshot_path(out_dir, "vel", s), st.u.values(), shape_of(p, 3));
                              if (vtk) vtk->add(s, time, st.q, &st.phi, &st.u, lines ? &r.full : nullptr);
                              return !opt.on_snapshot || opt.on_snapshot(stats.back(), st);
                          });
    if (vtk) vtk->finish();
    std::optional<WriteFailure> failure = write_stats_file(out_dir, stats_json(stats));
    return {std::move(state.q), std::move(state.phi), std::move(stats), completed, std::move(failure)};
}

}  // namespace kestrin::fd
