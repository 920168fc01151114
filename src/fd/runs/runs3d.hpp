#pragma once
// The 3D run drivers: n_steps steps of the dry or BECH model, a snapshot
// after every step s divisible by snap_every (never the initial state; none
// when snap_every is 0), the fields of each snapshot written as .npy files
// into out_dir and all records as "stats.json" at the end.
//
// At a snapshot the record takes the time s * dt (dt of the record), the
// means of S and P of Q (and of phi), and, when a line reader is given, the
// disclination lines read at the record's disclination_fraction and floor.
// The record's grid heads the .npy files, so the fields must lie on it (an
// internal fault otherwise; the Python layer refuses such calls).
//
// Both runs flush subnormal numbers to zero while they run, as the 2D runs do
// (core/flush_subnormals.hpp): a field decaying towards the isotropic state
// would otherwise step dozens of times slower once it gets below about
// 2.2e-308, for values that carry no physics.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/fields3d.hpp"
#include "core/run_monitor.hpp"
#include "core/params3d.hpp"
#include "core/run_options.hpp"
#include "fd/runs/params_json3d.hpp"
#include "fd/runs/run_output3d.hpp"
#include "fd/runs/snap_stats3d.hpp"
#include "fd/runs/steps3d.hpp"
#include "fd/runs/vtk_series3d.hpp"

namespace kestrin::fd {

// `completed` is false when a monitor stopped the run: the fields are those of
// the last completed step and the records those taken up to it, and
// "stats.json" holds those records. `stats_failure` is set when
// "stats.json" could not be written (the run has warned on stderr already).
struct DryRun3D {
    QField3D q;
    std::vector<SnapStats3D> stats;
    bool completed = true;
    std::optional<WriteFailure> stats_failure;
};

struct BechRun3D {
    QField3D q;
    ScalarField3D phi;
    std::vector<BechStats3D> stats;
    bool completed = true;
    std::optional<WriteFailure> stats_failure;
};

// `lines` null: tracking off (no curves, threshold 0). `monitor` (may be
// null) hears about a non-finite state at a snapshot or the end, and is
// polled between steps about every 0.1 s. `opt.start_step` continues a run
// from its step k: step counter (so noise and time), snapshot cadence and
// file names go on from k. `opt.on_snapshot` hears of each snapshot after
// its files are written; false stops the run like a monitor (the files
// written stay, and "stats.json" holds the records taken). `opt.seed` is
// not read. `vtk` (may be null) also gets every snapshot, with the curves
// when the line reader keeps them, and is finished after the last step.
// `call` is the caller's other arguments, recorded after the run's own in
// "params.json", which the run writes before its first step.
DryRun3D run_dry_active_nematic_3d(const QField3D& q_init, const ActiveNematicParams3D& p, std::uint64_t n_steps,
                                   std::uint64_t snap_every, const std::string& out_dir,
                                   const LineReader* lines = nullptr, RunMonitor* monitor = nullptr,
                                   const RunOptions<SnapStats3D, QField3D>& opt = {}, VtkSeries3D* vtk = nullptr,
                                   std::span<const CallArgument> call = {});

BechRun3D run_bech_3d(const QField3D& q_init, const ScalarField3D& phi_init, const ActiveNematicParams3D& p,
                      std::uint64_t n_steps, std::uint64_t snap_every, const std::string& out_dir,
                      const LineReader* lines = nullptr, RunMonitor* monitor = nullptr,
                      const RunOptions<BechStats3D, BechState3D>& opt = {}, VtkSeries3D* vtk = nullptr,
                      std::span<const CallArgument> call = {});

}  // namespace kestrin::fd
