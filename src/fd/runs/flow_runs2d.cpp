/*
 * Wraps the generic 2D runner for the two flow models: each copies its initial fields into a state
 * the runner advances in place, then moves the final fields out beside the statistics. The
 * hydrodynamic run reuses the dry defect sink.
 */
#include "fd/runs/flow_runs2d.hpp"

#include "fd/runs/flow_steps2d.hpp"
#include "fd/runs/run_driver2d.hpp"

namespace kestrin::fd {

std::pair<QField2D, std::vector<SnapStats>> run_active_nematic_hydro(const QField2D& q_init,
                                                                     const ActiveNematicParams& p,
                                                                     std::uint64_t n_steps, std::uint64_t snap_every,
                                                                     RunMonitor* monitor,
                                                                     const RunOptions<SnapStats, QField2D>& opt) {
    QField2D state = q_init;
    std::vector<SnapStats> stats = run_model_2d<Cartesian2DWet, DrySink>(state, p, n_steps, snap_every, monitor, opt);
    return {std::move(state), std::move(stats)};
}

std::tuple<QField2D, ScalarField2D, std::vector<BechStats>> run_bech(
    const QField2D& q_init, const ScalarField2D& phi_init, const ActiveNematicParams& p, std::uint64_t n_steps,
    std::uint64_t snap_every, RunMonitor* monitor, const RunOptions<BechStats, BechState>& opt) {
    // Q and phi share one state so each BECH step advances both; Cartesian2DBech::step checks that
    // their grids match.
    BechState state{q_init, phi_init};
    std::vector<BechStats> stats = run_model_2d<Cartesian2DBech, BechSink>(state, p, n_steps, snap_every, monitor, opt);
    return {std::move(state.q), std::move(state.phi), std::move(stats)};
}

}  // namespace kestrin::fd
