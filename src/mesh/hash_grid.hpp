#pragma once
// The dart-rejection grid: points bucketed by cell, each cell a linked list
// through a per-point `next` array, so inserting allocates nothing per point
// beyond the amortised growth of that array.
#include <cstdint>
#include <span>
#include <vector>

#include "mesh/cell_grid.hpp"

namespace kestrin::mesh {

class HashGrid {
public:
    // Cells of size `cell` (1e-12 when not positive) over the box [lo, hi];
    // points outside it are still found, in the border cells.
    HashGrid(double cell, dec::Point2 lo, dec::Point2 hi);

    void insert(dec::Point2 p, std::size_t index);
    // Whether some inserted point q has |q - p| < r (strictly: a point at
    // exactly r does not reject).
    bool any_within(std::span<const dec::Point2> points, dec::Point2 p, double r) const;

    // The smallest squared distance |q - p|^2 below r^2 over the inserted
    // points, +inf when none is that close. any_within(p, r') for r' <= r is
    // then `result < r'^2`, with the same arithmetic.
    double nearest_sq_within(std::span<const dec::Point2> points, dec::Point2 p, double r) const;

    // Whether some point lies within r_lo (true: `crowded` set) or else the
    // smallest squared distance below r_hi^2 (+inf when none), in one pass
    // that stops at the first point within r_lo. r_lo <= r_hi.
    bool any_within_or_nearest(std::span<const dec::Point2> points, dec::Point2 p, double r_lo, double r_hi,
                               double& nearest_sq) const;

private:
    static constexpr std::uint32_t kNone = 0xffffffffu;
    CellGrid grid_;
    std::vector<std::uint32_t> head_;
    std::vector<std::uint32_t> next_;
};

}  // namespace kestrin::mesh
