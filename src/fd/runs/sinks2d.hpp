#pragma once
// Snapshot observers of the 2D runs: each appends one statistics record per
// observation. Time and area come from the run's parameter record:
// time = dt * step, area = (ny dx)(nx dx).
#include <cstdint>
#include <utility>
#include <vector>

#include "core/fields2d.hpp"
#include "core/params2d.hpp"
#include "core/runner.hpp"
#include "fd/runs/snap_stats.hpp"

namespace kestrin::fd {

// Point defects of q by the holonomy scan at a half-turn threshold (pi/2),
// split by charge sign.
struct DefectCounts {
    std::uint64_t n_defects = 0, n_plus = 0, n_minus = 0;
};
DefectCounts count_defects(const QField2D& q);

// The records of a run and the statistics of its Q field, which every 2D
// observer records; `Record` is SnapStats or a record extending it.
template <class Record>
class StatsSink {
public:
    explicit StatsSink(const ActiveNematicParams& p)
        : dt_(p.dt), area_((static_cast<double>(p.ny) * p.dx) * (static_cast<double>(p.nx) * p.dx)) {}

    const std::vector<Record>& stats() const { return stats_; }
    std::vector<Record> take() { return std::move(stats_); }

protected:
    // Time, mean order parameter and defects of q at `step`.
    SnapStats q_stats(std::uint64_t step, const QField2D& q) const;

    std::vector<Record> stats_;

private:
    double dt_;
    double area_;
};

// Observer of a QField2D state (the dry and hydrodynamic runs).
class DrySink : public StatsSink<SnapStats> {
public:
    using StatsSink::StatsSink;
    // The snapshots compute their own statistics; the steps' are not read.
    static constexpr bool reads_step_mean = false;
    void observe(std::uint64_t step, const QField2D& q, const StepStats& last, double t);
};

struct BechState {
    QField2D q;
    ScalarField2D phi;
};

inline bool state_is_finite(const BechState& s) { return state_is_finite(s.q) && state_is_finite(s.phi); }

// Observer of the BECH state: the Q statistics plus those of phi.
class BechSink : public StatsSink<BechStats> {
public:
    using StatsSink::StatsSink;
    static constexpr bool reads_step_mean = false;
    void observe(std::uint64_t step, const BechState& s, const StepStats& last, double t);
};

static_assert(Observer<DrySink, QField2D>);
static_assert(Observer<BechSink, BechState>);

}  // namespace kestrin::fd
