#pragma once
// A dense grid of square cells over a box: cell (floor(x/cell), floor(y/cell))
// relative to the box's first cell. Points outside the box fall in the nearest
// border cell; since that clamping is monotone, a neighbourhood scan over
// clamped cells still sees every point it should (only more of them).
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "dec/point2.hpp"

namespace kestrin::mesh {

struct CellGrid {
    double cell = 1.0;
    double ix0 = 0.0, iy0 = 0.0;  // absolute index of the first cell
    std::int64_t nx = 1, ny = 1;

    // The grid over [lo, hi] with cells of size `cell` (> 0).
    static CellGrid over(dec::Point2 lo, dec::Point2 hi, double cell) {
        CellGrid g;
        g.cell = cell;
        g.ix0 = clamp_index(std::floor(lo.x / cell));
        g.iy0 = clamp_index(std::floor(lo.y / cell));
        g.nx = static_cast<std::int64_t>(clamp_index(std::floor(hi.x / cell)) - g.ix0) + 1;
        g.ny = static_cast<std::int64_t>(clamp_index(std::floor(hi.y / cell)) - g.iy0) + 1;
        return g;
    }
    std::size_t size() const { return static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny); }

    // Column and row of p, clamped into the grid (computed in doubles first,
    // so no conversion overflows).
    std::int64_t col(double x) const { return clamp_to(std::floor(x / cell) - ix0, nx); }
    std::int64_t row(double y) const { return clamp_to(std::floor(y / cell) - iy0, ny); }
    std::size_t index(std::int64_t c, std::int64_t r) const {
        return static_cast<std::size_t>(r) * static_cast<std::size_t>(nx) + static_cast<std::size_t>(c);
    }

    // Cell indices are kept within +-2^52, where doubles hold integers exactly.
    static double clamp_index(double v) {
        constexpr double kMax = 4503599627370496.0;
        if (!(v > -kMax)) return -kMax;
        return v < kMax ? v : kMax;
    }
    static std::int64_t clamp_to(double v, std::int64_t n) {
        if (!(v > 0.0)) return 0;
        const double top = static_cast<double>(n - 1);
        return static_cast<std::int64_t>(v < top ? v : top);
    }
};

}  // namespace kestrin::mesh
