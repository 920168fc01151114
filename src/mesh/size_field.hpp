#pragma once
// The element size near the wall: from each wall sample q with local spacing
// s_q the size may grow linearly, s_q + slope |p - q|, up to h_bulk; the size
// at p is the smallest such bound, clamped to [h_lo, h_bulk]. Samples are
// bucketed in cells of h_bulk and only cells within ceil(reach / cell) of p's
// cell count, reach being the distance over which the growth reaches h_bulk.
#include <cstdint>
#include <span>
#include <vector>

#include "mesh/cell_grid.hpp"

namespace kestrin::mesh {

struct MeshParams;

class WallSizeField {
public:
    // `wall` are the wall samples in order (closed).
    WallSizeField(std::span<const dec::Point2> wall, const MeshParams& params);

    double at(dec::Point2 p) const;

    // Bounds on at() over the cell holding p: at(c) -+ slope times the
    // cell's half diagonal, for c its centre (the bound before clamping is
    // Lipschitz with constant `slope`, and every point of a cell scans the
    // same window), widened against rounding. {h_lo, h_bulk} outside the grid.
    struct Bounds {
        double lo, hi;
    };
    Bounds bounds(dec::Point2 p) const;

    double h_lo() const { return h_lo_; }
    double slope() const { return slope_; }
    double reach() const { return reach_; }

private:
    double raw(dec::Point2 p) const;  // the minimum before clamping to [h_lo, h_bulk]
    double scan_occupied(dec::Point2 p, double ax, double ay, double best) const;
    void scan_cell(std::size_t cell, dec::Point2 p, double& best) const;

    std::vector<dec::Point2> pts_;
    std::vector<double> spacing_;
    double h_lo_, slope_, reach_, h_bulk_, window_, min_spacing_;
    CellGrid grid_;
    // Samples per cell (flat rows), the occupied cells with their smallest
    // spacing, and per cell the Chebyshev distance in cells to the nearest
    // occupied one.
    std::vector<std::uint32_t> cell_start_, cell_items_, ring_;
    std::vector<std::size_t> occupied_;
    std::vector<double> occupied_min_;
    std::vector<Bounds> bounds_;
};

}  // namespace kestrin::mesh
