#pragma once
// The 2D runs with flow: hydrodynamic and BECH steps under the generic
// runner, with defect (and lipid) statistics at every snapshot.
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "core/fields2d.hpp"
#include "core/params2d.hpp"
#include "core/run_monitor.hpp"
#include "core/run_options.hpp"
#include "fd/runs/sinks2d.hpp"
#include "fd/runs/snap_stats.hpp"

namespace kestrin::fd {

std::pair<QField2D, std::vector<SnapStats>> run_active_nematic_hydro(const QField2D& q_init,
                                                                     const ActiveNematicParams& p,
                                                                     std::uint64_t n_steps, std::uint64_t snap_every,
                                                                     RunMonitor* monitor = nullptr,
                                                                     const RunOptions<SnapStats, QField2D>& opt = {});

// phi_init must be on q_init's grid (an internal fault otherwise).
std::tuple<QField2D, ScalarField2D, std::vector<BechStats>> run_bech(
    const QField2D& q_init, const ScalarField2D& phi_init, const ActiveNematicParams& p, std::uint64_t n_steps,
    std::uint64_t snap_every, RunMonitor* monitor = nullptr, const RunOptions<BechStats, BechState>& opt = {});

}  // namespace kestrin::fd
