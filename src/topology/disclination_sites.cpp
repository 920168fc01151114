#include "topology/disclination_sites.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <new>
#include <unordered_map>

#include "core/parallel.hpp"
#include "topology/cell_key.hpp"
#include "topology/disclination_density.hpp"

namespace kestrin {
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
    const std::size_t chunks = parallel_chunks(rows, kMaxChunks, row_ns);
    std::vector<std::vector<DisclinationSite>> found(chunks);
    // A chunk may run on a pool thread, where an escaping exception would
    // end the process: a failed allocation is noted and raised here.
    std::vector<char> failed(chunks, 0);
    parallel_for_chunk_count(rows, chunks, [&](const Chunk& c) noexcept {
        try {
            row_sites(q, s, g, threshold, c.begin, c.end, found[c.index]);
        } catch (...) {
            failed[c.index] = 1;
        }
    });
    for (char f : failed)
        if (f) throw std::bad_alloc();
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
    std::unordered_map<CellKey, std::vector<std::size_t>, CellKeyHash> kept_at;
    kept_at.reserve(sites.size());
    std::vector<DisclinationSite> kept;
    kept.reserve(sites.size());
    for (const std::size_t k : order) {
        const DisclinationSite& site = sites[k];
        const CellKey home = cell_of(site.position, h);
        bool near = false;
        for (std::int64_t ox = -1; ox <= 1 && !near; ++ox)
            for (std::int64_t oy = -1; oy <= 1 && !near; ++oy)
                for (std::int64_t oz = -1; oz <= 1 && !near; ++oz) {
                    CellKey c;
                    if (!offset_cell(home, ox, oy, oz, c)) continue;
                    auto it = kept_at.find(c);
                    if (it == kept_at.end()) continue;
                    for (std::size_t idx : it->second)
                        if (squared_distance(kept[idx].position, site.position) < r2) {
                            near = true;
                            break;
                        }
                }
        if (near) continue;
        kept_at[home].push_back(kept.size());
        kept.push_back(site);
    }
    return kept;
}

}  // namespace kestrin
