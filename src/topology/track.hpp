#pragma once
// Worldlines of 2D defects: greedy nearest-neighbour matching of successive
// frames.
#include <array>
#include <cstdint>
#include <vector>

#include "topology/defect_series.hpp"

namespace kestrin::topology {

struct Worldline {
    std::vector<std::array<double, 2>> positions;  // (x, y), one per frame
    std::int8_t charge = 0;                        // of the frame-0 defect; carried, never matched on
};

// One worldline per defect of frame 0, in frame order. In each later frame
// every worldline, in worldline order, takes the unused defect at the
// smallest squared distance from its last position (strictly smaller wins,
// so a tie goes to the defect listed first); defects left over are dropped.
// No worldline starts or ends after frame 0, so each holds one position per
// frame. An empty series, or a frame with fewer defects than frame 0, is an
// internal fault (check_series refuses both first).
std::vector<Worldline> track(const DefectSeries& series);

}  // namespace kestrin::topology
