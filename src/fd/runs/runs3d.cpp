#include "fd/runs/runs3d.hpp"

#include "core/flush_subnormals.hpp"
#include "core/internal_fault.hpp"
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

// Steps n_steps times, calling snapshot(s) after every step s divisible by
// snap_every. The loop itself computes no observable. With a monitor, the
// state is checked for NaN and infinity after every snapshot and at the end
// (the first failing check is reported once), and the monitor is polled
// between steps about every 0.1 s; either may stop the loop, which then
// returns false with the state of the last completed step.
template <class Advance, class Snapshot, class Finite>
bool step_loop(std::uint64_t n_steps, std::uint64_t snap_every, double dt, RunMonitor* monitor, Advance&& advance,
               Snapshot&& snapshot, Finite&& finite) {
    PollPacer pacer;
    bool reported = false;
    auto check = [&](std::uint64_t s) {
        if (!monitor || reported || finite()) return true;
        reported = true;
        return monitor->non_finite(s, static_cast<double>(s) * dt);
    };
    for (std::uint64_t s = 1; s <= n_steps; ++s) {
        advance();
        if (snap_every > 0 && s % snap_every == 0) {
            snapshot(s);
            if (!check(s)) return false;
        }
        if (monitor && pacer.due() && !monitor->poll()) return false;
    }
    return check(n_steps);
}

}  // namespace

DryRun3D run_dry_active_nematic_3d(const QField3D& q_init, const ActiveNematicParams3D& p, std::uint64_t n_steps,
                                   std::uint64_t snap_every, const std::string& out_dir, const LineReader* lines,
                                   RunMonitor* monitor) {
    require(q_init.grid().same_extents(record_grid(p)), "q_init is not on the parameter record's grid");
    const FlushSubnormals flush;  // restores the caller's state on every exit
    DryRun3D run{q_init, {}, true, std::nullopt};
    Cartesian3DDry step(p);
    run.completed = step_loop(
        n_steps, snap_every, p.dt, monitor, [&] { step.advance(run.q); },
        [&](std::uint64_t s) {
            const double time = static_cast<double>(s) * p.dt;
            const LineReading r = read_lines(run.q, p, lines);
            run.stats.push_back(compute_snap_stats(run.q, r.curves, nullptr, r.threshold, time));
            write_snapshot_field(snapshot_path(out_dir, "q", s), run.q.values(), shape_of(p, 5));
        },
        [&] { return all_finite(run.q.values()); });
    run.stats_failure = write_stats_file(out_dir, stats_json(run.stats));
    return run;
}

BechRun3D run_bech_3d(const QField3D& q_init, const ScalarField3D& phi_init, const ActiveNematicParams3D& p,
                      std::uint64_t n_steps, std::uint64_t snap_every, const std::string& out_dir,
                      const LineReader* lines, RunMonitor* monitor) {
    const Grid3D g = record_grid(p);
    require(q_init.grid().same_extents(g), "q_init is not on the parameter record's grid");
    require(phi_init.grid().same_extents(g), "phi_init is not on the parameter record's grid");
    const FlushSubnormals flush;  // restores the caller's state on every exit
    BechState3D state{q_init, phi_init, VelocityField3D(g)};
    std::vector<BechStats3D> stats;
    Cartesian3DBech step(p);
    const bool completed = step_loop(
        n_steps, snap_every, p.dt, monitor, [&] { step.advance(state); },
        [&](std::uint64_t s) {
            BechStats3D rec;
            rec.time = static_cast<double>(s) * p.dt;
            const LineReading r = read_lines(state.q, p, lines);
            const QField3D::OrderMeans m = state.q.order_means();
            rec.mean_s = m.mean_s;
            rec.biaxiality_p = m.mean_p;
            rec.mean_phi = state.phi.mean();
            rec.lines = reduce_lines(r.curves, r.threshold);
            stats.push_back(rec);
            write_snapshot_field(snapshot_path(out_dir, "q", s), state.q.values(), shape_of(p, 5));
            write_snapshot_field(snapshot_path(out_dir, "phi", s), state.phi.values(), shape_of(p, 1));
            write_snapshot_field(snapshot_path(out_dir, "vel", s), state.u.values(), shape_of(p, 3));
        },
        [&] { return all_finite(state.q.values()) && all_finite(state.phi.values()); });
    std::optional<WriteFailure> failure = write_stats_file(out_dir, stats_json(stats));
    return {std::move(state.q), std::move(state.phi), std::move(stats), completed, std::move(failure)};
}

}  // namespace kestrin::fd
