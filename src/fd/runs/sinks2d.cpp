/*
 * Builds each 2D snapshot record from a Q field: count_defects tallies the defect scan by charge
 * sign, q_stats adds time, mean order and defect density, and both observers append that record,
 * BechSink extending it with phi's statistics.
 */
#include "fd/runs/sinks2d.hpp"

#include "topology/defect_scan2d.hpp"

namespace kestrin::fd {

DefectCounts count_defects(const QField2D& q) {
    DefectCounts n;
    for (const topology::DefectInfo& d : topology::scan_defects(q, 1.5707963267948966)) {
        ++n.n_defects;
        // A defect whose charge sign is 0 counts only in n_defects, so n_plus + n_minus can fall
        // short of it.
        if (d.charge_sign > 0) ++n.n_plus;
        if (d.charge_sign < 0) ++n.n_minus;
    }
    return n;
}

template <class Record>
SnapStats StatsSink<Record>::q_stats(std::uint64_t step, const QField2D& q) const {
    const DefectCounts n = count_defects(q);
    return SnapStats{dt_ * static_cast<double>(step),         q.mean_order_param(), n.n_defects, n.n_plus, n.n_minus,
                     static_cast<double>(n.n_defects) / area_};
}

// q_stats is defined in this file, so both record types are instantiated here for the sinks to
// link.
template class StatsSink<SnapStats>;
template class StatsSink<BechStats>;

void DrySink::observe(std::uint64_t step, const QField2D& q, const StepStats& /*last*/, double /*t*/) {
    stats_.push_back(q_stats(step, q));
}

void BechSink::observe(std::uint64_t step, const BechState& s, const StepStats& /*last*/, double /*t*/) {
    stats_.push_back(BechStats{q_stats(step, s.q), s.phi.mean_value(), s.phi.variance(), s.phi.mean_gradient_sq()});
}

}  // namespace kestrin::fd
