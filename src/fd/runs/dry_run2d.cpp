/*
 * Copies the initial field into a state that the generic 2D runner advances in place with the dry
 * step and defect sink, then returns that final state with the snapshot statistics.
 */
#include "fd/runs/dry_run2d.hpp"

#include "fd/kernels/dry_step2d.hpp"
#include "fd/runs/run_driver2d.hpp"

namespace kestrin::fd {

std::pair<QField2D, std::vector<SnapStats>> run_dry_active_nematic(const QField2D& q_init, const ActiveNematicParams& p,
                                                                   std::uint64_t n_steps, std::uint64_t snap_every,
                                                                   RunMonitor* monitor,
                                                                   const RunOptions<SnapStats, QField2D>& opt) {
    // The copy leaves q_init untouched while the runner overwrites state.
    QField2D state = q_init;
    std::vector<SnapStats> stats = run_model_2d<Cartesian2DDry, DrySink>(state, p, n_steps, snap_every, monitor, opt);
    return {std::move(state), std::move(stats)};
}

}  // namespace kestrin::fd
