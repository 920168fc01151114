#include "topology/saddle_splay2d.hpp"

#include <cmath>

#include "core/internal_fault.hpp"
#include "topology/cell_clusters.hpp"

namespace kestrin {
namespace {

// Sign of the flagged saddle-splay value at one cell, 0 when not flagged.
inline std::int8_t flag(double dyxx, double dxxy, double dyxy, double dxxx, double threshold) {
    const double d = dyxx * dxxy - dyxy * dxxx;
    if (!(std::fabs(d) > threshold) || d == 0.0) return 0;
    return d > 0.0 ? 1 : -1;
}

}  // namespace

std::vector<Defect> detect_defects(std::span<const double> qxx, std::span<const double> qxy, std::uint64_t nx,
                                   std::uint64_t ny, double threshold, std::span<const std::uint8_t> mask) {
    require(covers_grid(qxx.size(), nx, ny) && covers_grid(qxy.size(), nx, ny) && covers_grid(mask.size(), nx, ny),
            "detect_defects: qxx, qxy and mask must hold nx * ny entries");
    const std::uint64_t n = nx * ny;
    std::vector<Defect> out;
    if (n == 0) return out;
    std::vector<std::int8_t> sign(n, 0);
    for (std::uint64_t x = 0; x < nx; ++x) {
        const std::uint64_t xp = x + 1 == nx ? 0 : x + 1, xm = x == 0 ? nx - 1 : x - 1;
        const double *a = &qxx[x * ny], *b = &qxy[x * ny];
        const double *ap = &qxx[xp * ny], *am = &qxx[xm * ny];
        const double *bp = &qxy[xp * ny], *bm = &qxy[xm * ny];
        const std::uint8_t* m = &mask[x * ny];
        std::int8_t* s = &sign[x * ny];
        for (std::uint64_t y = 0; y < ny; ++y) {
            const std::uint64_t yp = y + 1 == ny ? 0 : y + 1, ym = y == 0 ? ny - 1 : y - 1;
            const std::int8_t f = flag(a[yp] - a[ym], bp[y] - bm[y], b[yp] - b[ym], ap[y] - am[y], threshold);
            s[y] = m[y] ? f : 0;
        }
    }
    for (const CellCluster& c : cell_clusters(sign, nx, ny)) {
        const double count = static_cast<double>(c.count);
        out.push_back({static_cast<double>(c.sum_x) / count, static_cast<double>(c.sum_y) / count,
                       static_cast<std::int8_t>(-c.sign)});
    }
    return out;
}

}  // namespace kestrin
