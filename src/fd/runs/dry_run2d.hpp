#pragma once
// The dry 2D run: Runge-Kutta steps of the dry model under the generic
// runner, with defect statistics at every snapshot.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/fields2d.hpp"
#include "core/params2d.hpp"
#include "core/run_monitor.hpp"
#include "core/run_options.hpp"
#include "fd/runs/sinks2d.hpp"
#include "fd/runs/snap_stats.hpp"

namespace kestrin::fd {

// Runs n_steps dry steps from a copy of q_init, observing every snap_every
// steps from step 0 (none when snap_every is 0; the final state is observed
// only on the cadence). The stencils use q_init's own grid; the record's nx,
// ny give the noise seed (with n_steps, unless opt.seed) and, with dx, the
// area. `opt`: continuation, seed and snapshot callback (run_driver2d.hpp).
std::pair<QField2D, std::vector<SnapStats>> run_dry_active_nematic(const QField2D& q_init, const ActiveNematicParams& p,
                                                                   std::uint64_t n_steps, std::uint64_t snap_every,
                                                                   RunMonitor* monitor = nullptr,
                                                                   const RunOptions<SnapStats, QField2D>& opt = {});

}  // namespace kestrin::fd
