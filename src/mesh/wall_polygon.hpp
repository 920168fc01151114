#pragma once
// The closed polygon of the wall samples and the even-odd inside test every
// stage of the mesher uses. Sides are indexed by horizontal slabs so a query
// reads only the sides that span its y, with the same answer as the plain
// test over all sides (a side can toggle only where it spans y).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dec/point2.hpp"
#include "mesh/cell_grid.hpp"

namespace kestrin::mesh {

class WallPolygon {
public:
    WallPolygon() = default;
    explicit WallPolygon(std::vector<dec::Point2> samples);

    // Even-odd crossing test: side (P_i, P_i+1) toggles when
    // (y < y_i) != (y < y_i+1) and x < x_i + (x_i+1 - x_i)(y - y_i)/(y_i+1 - y_i).
    bool inside(dec::Point2 p) const;
    // Classifies cells of size `cell` over the polygon's box as inside,
    // outside or near a side, so that inside() answers most queries from one
    // array read. A cell that no side touches has one status
    // throughout, that of its centre; near cells still ask the sides.
    // Stops early, leaving the polygon unindexed, when `cancel` is raised.
    void index_cells(double cell, const std::atomic<bool>* cancel = nullptr);
    const std::vector<dec::Point2>& samples() const { return pts_; }

private:
    std::vector<dec::Point2> pts_;
    double ymin_ = 0.0, slab_ = 0.0;
    std::size_t n_slabs_ = 0;
    std::vector<std::size_t> slab_start_, slab_sides_;
    bool slab_inside(dec::Point2 p) const;
    // 0 outside, 1 inside, 2 near a side (ask the slabs); empty when not indexed.
    CellGrid cells_;
    dec::Point2 lo_, hi_;
    std::vector<std::uint8_t> cell_class_;
};

// Where two sides that are not neighbours along the polygon meet (cross or
// touch), or nullopt when the polygon is simple. Decided with exact
// orientation tests. Gives up (nullopt) when `cancel` is raised.
std::optional<dec::Point2> first_self_crossing(std::span<const dec::Point2> polygon,
                                               const std::atomic<bool>* cancel = nullptr);

}  // namespace kestrin::mesh
