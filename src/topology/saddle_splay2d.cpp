/*
 * Builds a sign map of the thresholded saddle-splay density over the grid, cells outside the mask
 * left at 0, then lets cell_clusters group it and turns each cluster into a defect at its mean
 * cell position, charged with the negated cluster sign.
 */
#include "topology/saddle_splay2d.hpp"

#include <cmath>

#include "core/internal_fault.hpp"
#include "topology/cell_clusters.hpp"

namespace kestrin::topology {
namespace {

// Sign of the flagged saddle-splay value at one cell, 0 when not flagged
// (a zero or NaN d has sign 0 whatever the threshold).
inline std::int8_t flag(double dyxx, double dxxy, double dyxy, double dxxx, double threshold) {
    const double d = dyxx * dxxy - dyxy * dxxx;
    const int sign = (d > 0.0) - (d < 0.0);
    return static_cast<std::int8_t>(std::fabs(d) > threshold ? sign : 0);
}

}  // namespace

std::vector<Defect> detect_defects(std::span<const double> qxx, std::span<const double> qxy, std::uint64_t nx,
                                   std::uint64_t ny, double threshold, std::span<const std::uint8_t> mask) {
    // Checked before any pointer into the arrays is taken.
    require(covers_grid(qxx.size(), nx, ny) && covers_grid(qxy.size(), nx, ny) && covers_grid(mask.size(), nx, ny),
            "detect_defects: qxx, qxy and mask must hold nx * ny entries");
    const std::uint64_t n = nx * ny;
    std::vector<Defect> out;
    // Returning here also keeps ny - 1 from wrapping below zero in the first cell of a row.
    if (n == 0) return out;
    std::vector<std::int8_t> sign(n, 0);
    for (std::uint64_t x = 0; x < nx; ++x) {
        // With nx = 1 both neighbours are row 0, so every D_x is 0, d is 0 and nothing is flagged.
        const std::uint64_t xp = x + 1 == nx ? 0 : x + 1, xm = x == 0 ? nx - 1 : x - 1;
        const double *a = &qxx[x * ny], *b = &qxy[x * ny];
        const double *ap = &qxx[xp * ny], *am = &qxx[xm * ny];
        const double *bp = &qxy[xp * ny], *bm = &qxy[xm * ny];
        const std::uint8_t* m = &mask[x * ny];
        std::int8_t* s = &sign[x * ny];
        const auto cell = [&](std::uint64_t y, std::uint64_t yp, std::uint64_t ym) {
            const std::int8_t f = flag(a[yp] - a[ym], bp[y] - bm[y], b[yp] - b[ym], ap[y] - am[y], threshold);
            s[y] = static_cast<std::int8_t>(m[y] ? f : 0);
        };
        // The periodic neighbours along y wrap only at the two ends of a row.
        cell(0, ny > 1 ? 1 : 0, ny - 1);
        for (std::uint64_t y = 1; y + 1 < ny; ++y) cell(y, y + 1, y - 1);
        // For ny = 1 the single cell was already done, and ny - 2 would wrap.
        if (ny > 1) cell(ny - 1, 0, ny - 2);
    }
    for (const CellCluster& c : cell_clusters(sign, nx, ny)) {
        const double count = static_cast<double>(c.count);
        // Mean position from the cluster's integer coordinate sums, e.g. cells (3, 4) and (4, 4)
        // give (3.5, 4).
        out.push_back({static_cast<double>(c.sum_x) / count, static_cast<double>(c.sum_y) / count,
                       static_cast<std::int8_t>(-c.sign)});
    }
    return out;
}

}  // namespace kestrin::topology
