#include "topology/winding2d.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

#include "core/internal_fault.hpp"
#include "topology/cell_clusters.hpp"

namespace kestrin::topology {
namespace {

constexpr double kPi = std::numbers::pi;

// Why most plaquettes need no atan2. Give each corner vector (qxx, qxy) the
// octant of the plane its angle phi lies in, found by sign and magnitude
// comparisons alone. When the four corners fall into three consecutive
// octants (cyclically), their phi lie in one closed arc of 3 pi / 4, so the
// director angles theta = phi / 2 span at most 3 pi / 8 < pi / 2 on the
// circle. Every wrapped step then equals the true small turn up to rounding
// (a step across atan2's cut at phi = +-pi is brought back by the wrap), the
// true turns cancel round the closed walk, and the rounded sum over pi is 0
// bit for bit. Zero, infinite and NaN corners have no octant (all bits set)
// and always take the full formula, as do corners spread wider.
inline std::uint8_t octant_bit(double x, double y) {
    const double ax = std::fabs(x), ay = std::fabs(y);
    // NaN fails both comparisons, infinity the first.
    constexpr double kMax = std::numeric_limits<double>::max();
    if (!(ax <= kMax && ay <= kMax) || (ax == 0.0 && ay == 0.0)) return 0xFF;
    // With sy = (y < 0), sx = (x < 0) and big = (|y| > |x|) the octant counted
    // counter-clockwise from phi = 0 is 4 sy + 2 (sx ^ sy) + (big ^ sx ^ sy).
    const unsigned sy = y < 0.0, sx = x<0.0, big = ay> ax;
    return static_cast<std::uint8_t>(1u << (4 * sy + 2 * (sx ^ sy) + (big ^ sx ^ sy)));
}

// kFitsThreeOctants[m]: the set bits of m lie in three cyclically consecutive octants.
constexpr std::array<bool, 256> make_three_octant_table() {
    std::array<bool, 256> t{};
    for (unsigned m = 1; m < 256; ++m)
        for (unsigned s = 0; s < 8; ++s) {
            const unsigned window = ((7u << s) | (7u >> (8 - s))) & 0xFFu;
            if ((m & ~window) == 0) t[m] = true;
        }
    return t;
}
constexpr std::array<bool, 256> kFitsThreeOctants = make_three_octant_table();

// One wrapped step of the director angle.
inline double wrap_step(double d) {
    while (d > kPi / 2) d -= kPi;
    while (d <= -kPi / 2) d += kPi;
    return d;
}

// The working arrays of the dual lattice: 2 by 2 block means and block masks.
struct DualGrid {
    std::vector<double> qxx, qxy;
    std::vector<std::uint8_t> mask;
};

DualGrid block_means(std::span<const double> qxx, std::span<const double> qxy, std::uint64_t nx, std::uint64_t ny,
                     std::span<const std::uint8_t> mask) {
    const std::uint64_t NX = nx - 1, NY = ny - 1;
    DualGrid g{std::vector<double>(NX * NY), std::vector<double>(NX * NY), std::vector<std::uint8_t>(NX * NY)};
    for (std::uint64_t x = 0; x < NX; ++x)
        for (std::uint64_t y = 0; y < NY; ++y) {
            const std::uint64_t a = x * ny + y, b = (x + 1) * ny + y, c = x * ny + y + 1, d = (x + 1) * ny + y + 1;
            const std::uint64_t k = x * NY + y;
            g.qxx[k] = 0.25 * (((qxx[a] + qxx[b]) + qxx[c]) + qxx[d]);
            g.qxy[k] = 0.25 * (((qxy[a] + qxy[b]) + qxy[c]) + qxy[d]);
            g.mask[k] = static_cast<std::uint8_t>(mask[a] && mask[b] && mask[c] && mask[d]);
        }
    return g;
}

// Winding of four director angles in walk order (see plaquette_winding).
std::int8_t winding_of_angles(const std::array<double, 4>& theta) {
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) sum += wrap_step(theta[(i + 1) % 4] - theta[i]);
    const double turns = std::round(sum / kPi);
    if (std::isnan(turns)) return 0;
    return static_cast<std::int8_t>(std::clamp(turns, -128.0, 127.0));
}

// Director angles computed on first use: a cell is shared by up to four
// plaquettes that need the full formula, and atan2 is the costly part.
class LazyAngles {
public:
    LazyAngles(const double* qxx, const double* qxy, std::size_t n)
        : qxx_(qxx), qxy_(qxy), theta_(std::make_unique_for_overwrite<double[]>(n)), have_(n, 0) {}
    double operator()(std::size_t k) {
        if (!have_[k]) {
            theta_[k] = std::atan2(qxy_[k], qxx_[k]) / 2;
            have_[k] = 1;
        }
        return theta_[k];
    }

private:
    const double *qxx_, *qxy_;
    std::unique_ptr<double[]> theta_;  // read only where have_ is set
    std::vector<std::uint8_t> have_;
};

// Plaquette charges of the working grid; the last row and column stay 0.
std::vector<std::int8_t> plaquette_charges(std::span<const double> qxx, std::span<const double> qxy, std::uint64_t NX,
                                           std::uint64_t NY, std::span<const std::uint8_t> mask) {
    std::vector<std::int8_t> charge(NX * NY, 0);
    if (NX < 2 || NY < 2) return charge;
    const std::size_t n = NX * NY;
    std::vector<std::uint8_t> oct(n);
    for (std::size_t k = 0; k < n; ++k) oct[k] = octant_bit(qxx[k], qxy[k]);
    LazyAngles theta(qxx.data(), qxy.data(), n);
    for (std::uint64_t x = 0; x + 1 < NX; ++x) {
        const std::uint64_t r0 = x * NY, r1 = (x + 1) * NY;
        const std::uint8_t *o0 = &oct[r0], *o1 = &oct[r1], *m0 = &mask[r0], *m1 = &mask[r1];
        std::int8_t* out = &charge[r0];
        for (std::uint64_t y = 0; y + 1 < NY; ++y) {
            // Corners in walk order: (x, y), (x+1, y), (x+1, y+1), (x, y+1).
            if (!(m0[y] & m1[y] & m1[y + 1] & m0[y + 1])) continue;
            if (kFitsThreeOctants[o0[y] | o1[y] | o1[y + 1] | o0[y + 1]]) continue;
            out[y] = winding_of_angles({theta(r0 + y), theta(r1 + y), theta(r1 + y + 1), theta(r0 + y + 1)});
        }
    }
    return charge;
}

}  // namespace

std::int8_t plaquette_winding(const std::array<double, 4>& qxx, const std::array<double, 4>& qxy) {
    std::array<double, 4> theta;
    for (int i = 0; i < 4; ++i) theta[i] = std::atan2(qxy[i], qxx[i]) / 2;
    return winding_of_angles(theta);
}

std::vector<Defect> detect_defects_winding_on(std::span<const double> qxx, std::span<const double> qxy,
                                              std::uint64_t nx, std::uint64_t ny, std::span<const std::uint8_t> mask,
                                              bool dual) {
    require(covers_grid(qxx.size(), nx, ny) && covers_grid(qxy.size(), nx, ny) && covers_grid(mask.size(), nx, ny),
            "detect_defects_winding_on: qxx, qxy and mask must hold nx * ny entries");
    std::vector<Defect> out;
    std::vector<std::int8_t> charge;
    std::uint64_t NX = nx, NY = ny;
    double offset = 0.0;
    if (dual) {
        if (nx < 2 || ny < 2) return out;
        const DualGrid g = block_means(qxx, qxy, nx, ny, mask);
        NX = nx - 1;
        NY = ny - 1;
        offset = 0.5;
        charge = plaquette_charges(g.qxx, g.qxy, NX, NY, g.mask);
    } else {
        charge = plaquette_charges(qxx, qxy, NX, NY, mask);
    }
    for (const CellCluster& c : cell_clusters(charge, NX, NY)) {
        // The mean of (x + 1/2) over the members: the sum of half-integers is exact.
        const double count = static_cast<double>(c.count);
        const double mx = (static_cast<double>(c.sum_x) + 0.5 * count) / count + offset;
        const double my = (static_cast<double>(c.sum_y) + 0.5 * count) / count + offset;
        const std::int64_t q = std::clamp<std::int64_t>(c.value_sum, -128, 127);
        out.push_back({mx, my, static_cast<std::int8_t>(q)});
    }
    return out;
}

}  // namespace kestrin::topology
