#include "topology/disclination_sites.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <new>
#include <unordered_map>

#include "core/parallel.hpp"
#include "topology/cell_key.hpp"
#include "topology/disclination_density.hpp"
#include "topology/rows_in_chunks.hpp"

namespace kestrin::topology {
namespace {

// The lower corner index and weight of one coordinate on an axis of n
// vertices: the coordinate clamped to [0, n-1], the index clamped to
// [0, n-2] (0 on an axis of one vertex), the weight what is left.
struct AxisCorner {
    std::uint64_t lo, hi;
    double w;
};

AxisCorner corner(double c, std::uint64_t n) {
    const double top = static_cast<double>(n - 1);
    const double x = std::isnan(c) ? 0.0 : std::clamp(c, 0.0, top);
    const std::uint64_t last_lo = n >= 2 ? n - 2 : 0;
    const std::uint64_t lo = std::min(static_cast<std::uint64_t>(std::floor(x)), last_lo);
    const std::uint64_t hi = std::min(lo + 1, n - 1);
    return {lo, hi, x - static_cast<double>(lo)};
}

Vec3 normalised(const Vec3& v) {
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / len, v[1] / len, v[2] / len};
}

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Offset of the vertex of a parabola through (-1, s-), (0, s0), (1, s+).
double parabolic_offset(double sm, double s0, double sp) {
    const double den = sm - 2.0 * s0 + sp;
    if (!(std::abs(den) > 1e-30)) return 0.0;
    return std::clamp((sm - sp) * 0.5 / den, -1.0, 1.0);
}

}  // namespace

double sample_trilinear(std::span<const double> s, const Grid3D& g, const Vec3& p) {
    const AxisCorner x = corner(p[0], g.nx()), y = corner(p[1], g.ny()), z = corner(p[2], g.nz());
    auto at = [&](std::uint64_t i, std::uint64_t j, std::uint64_t l) { return s[g.index(i, j, l)]; };
    const double c00 = at(x.lo, y.lo, z.lo) * (1.0 - x.w) + at(x.hi, y.lo, z.lo) * x.w;
    const double c10 = at(x.lo, y.hi, z.lo) * (1.0 - x.w) + at(x.hi, y.hi, z.lo) * x.w;
    const double c01 = at(x.lo, y.lo, z.hi) * (1.0 - x.w) + at(x.hi, y.lo, z.hi) * x.w;
    const double c11 = at(x.lo, y.hi, z.hi) * (1.0 - x.w) + at(x.hi, y.hi, z.hi) * x.w;
    const double c0 = c00 * (1.0 - y.w) + c10 * y.w;
    const double c1 = c01 * (1.0 - y.w) + c11 * y.w;
    return c0 * (1.0 - z.w) + c1 * z.w;
}

namespace {

// Cost of one vertex of the scan when a few in a hundred are candidates,
// each with its singular value decomposition (about 1 us) and four samples
// of s: what decides whether a grid is worth a second thread.
constexpr double kScanNsPerVertex = 20.0;

// The candidates of rows [row_begin, row_end) (row r = i ny + j) that peak
// across the line, in storage order.
void row_sites(std::span<const double> q, std::span<const double> s, const Grid3D& g, double threshold,
               std::size_t row_begin, std::size_t row_end, std::vector<DisclinationSite>& sites) {
    const double dx = g.dx();
    const std::uint64_t ny = g.ny(), nz = g.nz();
    for (std::size_t r = row_begin; r < row_end; ++r) {
        const std::uint64_t i = r / ny, j = r % ny;
        std::size_t v = r * nz;
        for (std::uint64_t l = 0; l < nz; ++l, ++v) {
            const double s0 = s[v];
            // A zero or non-finite s has no tangent to build normals on,
            // whatever the threshold.
            if (!(std::isfinite(s0) && s0 > 0 && s0 > threshold)) continue;
            // s0 is magnitude(D) to the bit (the magnitude rows and the scalar
            // reader share their formulas), so it is not computed again.
            const Decomposition dec = decompose(density_at(q.data(), g, i, j, l), s0);
            const Vec3& t = dec.tangent;
            int least = 0;
            for (int k = 1; k < 3; ++k)
                if (std::abs(t[k]) < std::abs(t[least])) least = k;
            Vec3 e{};
            e[least] = 1.0;
            const Vec3 n1 = normalised(cross(t, e));
            const Vec3 n2 = normalised(cross(t, n1));
            const Vec3 p = {static_cast<double>(i), static_cast<double>(j), static_cast<double>(l)};
            double delta[2];
            bool peak = true;
            const Vec3* normals[2] = {&n1, &n2};
            for (int a = 0; a < 2 && peak; ++a) {
                const Vec3& n = *normals[a];
                const double sp = sample_trilinear(s, g, {p[0] + n[0], p[1] + n[1], p[2] + n[2]});
                const double sm = sample_trilinear(s, g, {p[0] - n[0], p[1] - n[1], p[2] - n[2]});
                peak = s0 >= sp && s0 >= sm;
                delta[a] = parabolic_offset(sm, s0, sp);
            }
            if (!peak) continue;
            DisclinationSite site;
            site.s = dec.s;
            site.tangent = dec.tangent;
            site.omega = dec.omega;
            site.cos_beta = dec.cos_beta;
            site.cell = {i, j, l};
            for (int k = 0; k < 3; ++k) site.position[k] = (p[k] + delta[0] * n1[k] + delta[1] * n2[k]) * dx;
            sites.push_back(site);
        }
    }
}

}  // namespace

std::vector<DisclinationSite> sites_from(std::span<const double> q, std::span<const double> s, const Grid3D& g,
                                         double threshold) {
    std::vector<DisclinationSite> sites;
    if (g.empty()) return sites;
    // Rows shared among threads, each chunk's sites kept apart and joined in
    // chunk order: the storage order of the serial scan.
    const std::size_t rows = static_cast<std::size_t>(g.nx() * g.ny());
    const double row_ns = kScanNsPerVertex * static_cast<double>(g.nz());
    const auto found = rows_in_chunks<DisclinationSite>(
        rows, row_ns, [&](std::size_t r0, std::size_t r1, std::vector<DisclinationSite>& out) {
            row_sites(q, s, g, threshold, r0, r1, out);
        });
    std::size_t total = 0;
    for (const auto& f : found) total += f.size();
    sites.reserve(total);
    for (const auto& f : found) sites.insert(sites.end(), f.begin(), f.end());
    return merge_coincident(std::move(sites), g.dx());
}

std::vector<DisclinationSite> merge_coincident(std::vector<DisclinationSite> sites, double dx) {
    // The order of a stable sort by decreasing s (a '>' meeting NaN is no
    // strict weak order; the total order of doubles is), taken on indices
    // so that the sites are not moved about.
    std::vector<std::size_t> order(sites.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return std::strong_order(sites[a].s, sites[b].s) > 0; });
    // Cells of size |dx| hold every pair closer than |dx| / 2 within 27 cells.
    const double h = std::abs(dx) > 1e-30 ? std::abs(dx) : 1e-30;
    const double r2 = (dx / 2) * (dx / 2);
    std::vector<DisclinationSite> kept;
    kept.reserve(sites.size());
    // Whether a kept site lies closer than |dx| / 2 is a yes or no, whatever
    // order the cells and their sites are visited in: the kept sites of a
    // cell are a list in a dense array over the box of occupied cells when
    // that box is not much larger than the set, else in a map.
    std::vector<CellKey> home(sites.size());
    std::int64_t lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (std::size_t k = 0; k < sites.size(); ++k) {
        home[k] = cell_of(sites[k].position, h);
        const std::int64_t v[3] = {home[k].x, home[k].y, home[k].z};
        for (int a = 0; a < 3; ++a) {
            lo[a] = k == 0 ? v[a] : std::min(lo[a], v[a]);
            hi[a] = k == 0 ? v[a] : std::max(hi[a], v[a]);
        }
    }
    double volume = 1;
    for (int a = 0; a < 3; ++a) volume *= static_cast<double>(hi[a]) - static_cast<double>(lo[a]) + 1.0;
    constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    const bool dense = !sites.empty() && sites.size() < kNone && volume <= 8.0 * static_cast<double>(sites.size());
    const std::int64_t ext[3] = {dense ? hi[0] - lo[0] + 1 : 0, dense ? hi[1] - lo[1] + 1 : 0,
                                 dense ? hi[2] - lo[2] + 1 : 0};
    std::vector<std::uint32_t> head(dense ? static_cast<std::size_t>(ext[0] * ext[1] * ext[2]) : 0, kNone);
    std::vector<std::uint32_t> next;
    std::unordered_map<CellKey, std::vector<std::size_t>, CellKeyHash> kept_at;
    if (dense)
        next.reserve(sites.size());
    else
        kept_at.reserve(sites.size());
    // Cell c's slot in the dense array, or -1 outside the box.
    auto slot = [&](const CellKey& c) -> std::int64_t {
        const std::int64_t x = c.x - lo[0], y = c.y - lo[1], z = c.z - lo[2];
        if (x < 0 || y < 0 || z < 0 || x >= ext[0] || y >= ext[1] || z >= ext[2]) return -1;
        return (x * ext[1] + y) * ext[2] + z;
    };
    auto near_in = [&](const CellKey& c, const Vec3& p) {
        if (dense) {
            const std::int64_t at = slot(c);
            if (at < 0) return false;
            for (std::uint32_t idx = head[static_cast<std::size_t>(at)]; idx != kNone; idx = next[idx])
                if (squared_distance(kept[idx].position, p) < r2) return true;
            return false;
        }
        auto it = kept_at.find(c);
        if (it == kept_at.end()) return false;
        for (std::size_t idx : it->second)
            if (squared_distance(kept[idx].position, p) < r2) return true;
        return false;
    };
    for (const std::size_t k : order) {
        const DisclinationSite& site = sites[k];
        // Along each axis the cell below (above) can hold a site closer than
        // h / 2 only when the site lies within h / 2 of that face; a
        // millionth of a cell absorbs the rounding of the cell assignment,
        // for cells below 2^20 from the origin. Positions that are not finite
        // or farther out look everywhere.
        std::int64_t from[3] = {-1, -1, -1}, to[3] = {1, 1, 1};
        const std::int64_t key[3] = {home[k].x, home[k].y, home[k].z};
        for (int a = 0; a < 3; ++a) {
            if (!(key[a] > -(std::int64_t{1} << 20) && key[a] < (std::int64_t{1} << 20))) continue;
            const double lo_face = static_cast<double>(key[a]) * h;
            const double below = site.position[a] - lo_face, above = (lo_face + h) - site.position[a];
            if (below > (0.5 + 1e-6) * h) from[a] = 0;
            if (above > (0.5 + 1e-6) * h) to[a] = 0;
        }
        bool near = false;
        for (std::int64_t ox = from[0]; ox <= to[0] && !near; ++ox)
            for (std::int64_t oy = from[1]; oy <= to[1] && !near; ++oy)
                for (std::int64_t oz = from[2]; oz <= to[2] && !near; ++oz) {
                    CellKey c;
                    if (offset_cell(home[k], ox, oy, oz, c)) near = near_in(c, site.position);
                }
        if (near) continue;
        if (dense) {
            const auto at = static_cast<std::size_t>(slot(home[k]));
            next.push_back(head[at]);
            head[at] = static_cast<std::uint32_t>(kept.size());
        } else {
            kept_at[home[k]].push_back(kept.size());
        }
        kept.push_back(site);
    }
    return kept;
}

}  // namespace kestrin::topology
