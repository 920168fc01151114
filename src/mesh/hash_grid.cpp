/*
 * Buckets point indices into the cells of a CellGrid and answers radius queries over them. insert
 * pushes an index onto the front of its cell's list: head_ holds the newest index per cell and
 * next_ links each index to the one inserted before it in that cell. Each query walks every cell
 * touched by the square of half-side r around p and tests the true squared distance. The caller
 * passes the points span to each query, so points[i] must be the position that was inserted under
 * index i.
 */
#include "mesh/hash_grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/internal_fault.hpp"

namespace kestrin::mesh {

HashGrid::HashGrid(double cell, dec::Point2 lo, dec::Point2 hi)
    : grid_(CellGrid::over(lo, hi, cell > 0.0 ? cell : 1e-12)), head_(grid_.size(), kNone) {}

void HashGrid::insert(dec::Point2 p, std::size_t index) {
    // kNone marks the end of a list, so an index equal to it could not be told apart from it.
    require(index < kNone, "hash grid index past 32 bits");
    // The array grows to at least twice its size, so a run of increasing indices costs amortised
    // constant time; new slots start as kNone.
    if (next_.size() <= index) next_.resize(std::max(index + 1, 2 * next_.size()), kNone);
    const std::size_t c = grid_.index(grid_.col(p.x), grid_.row(p.y));
    // The cell's previous head becomes this point's successor, then the point becomes the new
    // head.
    next_[index] = head_[c];
    head_[c] = static_cast<std::uint32_t>(index);
}

bool HashGrid::any_within(std::span<const dec::Point2> points, dec::Point2 p, double r) const {
    const double r2 = r * r;
    // Cells within ceil(r / cell) of p's cell on both axes.
    const std::int64_t c0 = grid_.col(p.x - r), c1 = grid_.col(p.x + r);
    const std::int64_t r0 = grid_.row(p.y - r), r1 = grid_.row(p.y + r);
    // The square of cells covers the whole disc of radius r, but its corner cells can hold points
    // farther than r; the distance test below rejects those.
    for (std::int64_t row = r0; row <= r1; ++row)
        for (std::int64_t col = c0; col <= c1; ++col)
            for (std::uint32_t i = head_[grid_.index(col, row)]; i != kNone; i = next_[i]) {
                const double dx = points[i].x - p.x, dy = points[i].y - p.y;
                // This returns at the first hit, so the order of cells and lists changes only the
                // running time, not the answer.
                if (dx * dx + dy * dy < r2) return true;
            }
    return false;
}

double HashGrid::nearest_sq_within(std::span<const dec::Point2> points, dec::Point2 p, double r) const {
    const double r2 = r * r;
    double best = std::numeric_limits<double>::infinity();
    const std::int64_t c0 = grid_.col(p.x - r), c1 = grid_.col(p.x + r);
    const std::int64_t r0 = grid_.row(p.y - r), r1 = grid_.row(p.y + r);
    for (std::int64_t row = r0; row <= r1; ++row)
        for (std::int64_t col = c0; col <= c1; ++col)
            for (std::uint32_t i = head_[grid_.index(col, row)]; i != kNone; i = next_[i]) {
                const double dx = points[i].x - p.x, dy = points[i].y - p.y;
                const double d2 = dx * dx + dy * dy;
                // Both bounds apply, because points in the corner cells can lie beyond r; the
                // result is therefore below r^2 or +inf.
                if (d2 < r2 && d2 < best) best = d2;
            }
    return best;
}

bool HashGrid::any_within_or_nearest(std::span<const dec::Point2> points, dec::Point2 p, double r_lo, double r_hi,
                                     double& nearest_sq) const {
    const double lo2 = r_lo * r_lo, hi2 = r_hi * r_hi;
    nearest_sq = std::numeric_limits<double>::infinity();
    const std::int64_t c0 = grid_.col(p.x - r_hi), c1 = grid_.col(p.x + r_hi);
    const std::int64_t r0 = grid_.row(p.y - r_hi), r1 = grid_.row(p.y + r_hi);
    // p's own cell first: the likeliest to hold a close point.
    const std::int64_t pc = grid_.col(p.x), pr = grid_.row(p.y);
    // Returns true at the first point inside r_lo and otherwise lowers nearest_sq for points
    // inside r_hi. It captures nearest_sq by reference, so every cell updates the caller's value.
    auto scan = [&](std::int64_t col, std::int64_t row) {
        for (std::uint32_t i = head_[grid_.index(col, row)]; i != kNone; i = next_[i]) {
            const double dx = points[i].x - p.x, dy = points[i].y - p.y;
            const double d2 = dx * dx + dy * dy;
            if (d2 < lo2) return true;
            if (d2 < hi2 && d2 < nearest_sq) nearest_sq = d2;
        }
        return false;
    };
    // When this returns true early, nearest_sq holds only the minimum over the points seen so far,
    // not over the whole neighbourhood.
    if (scan(pc, pr)) return true;
    for (std::int64_t row = r0; row <= r1; ++row)
        for (std::int64_t col = c0; col <= c1; ++col)
            if ((col != pc || row != pr) && scan(col, row)) return true;
    return false;
}

}  // namespace kestrin::mesh
