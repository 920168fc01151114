#include "topology/disclination_chain.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include "core/internal_fault.hpp"
#include "topology/cell_key.hpp"
#include "topology/line_geometry.hpp"

namespace kestrin::topology {
namespace {

constexpr std::uint32_t kNoSite = ChainBuffers::kNoSite;

// Remaining members up to which the chain scans the list rather than the
// vertex map (both give the same site).
constexpr std::size_t kScanAtMost = 48;

double distance(const DisclinationSite& a, const DisclinationSite& b) {
    return std::sqrt(squared_distance(a.position, b.position));
}

// The remaining entry nearest to `end`, by scanning the list in order.
std::uint32_t nearest_by_scan(std::span<const DisclinationSite> sites, const std::vector<std::uint32_t>& remaining,
                              std::uint32_t end) {
    std::uint32_t best = 0;
    double best_d = distance(sites[end], sites[remaining[0]]);
    for (std::uint32_t k = 1; k < remaining.size(); ++k) {
        const double d = distance(sites[end], sites[remaining[k]]);
        if (d < best_d) {
            best = k;
            best_d = d;
        }
    }
    return best;
}

// The same answer from the vertex map: shells of vertices at Chebyshev
// distance r = 0, 1, 2, ... round the end's vertex. Every member lies within
// `reach` grid units of its vertex on each axis (measured by chain_order),
// and the end itself within e, so a site on shell r differs from the end by
// at least r - reach - e grid units along some axis: once a site at
// distance d is known, shells with (r - reach - e) |dx| > d cannot hold a
// nearer or equally near one. A hundredth of a spacing absorbs rounding.
std::uint32_t nearest_by_index(std::span<const DisclinationSite> sites, const Grid3D& g, const ChainBuffers& buf,
                               std::uint32_t end, double reach) {
    const std::int64_t n[3] = {static_cast<std::int64_t>(g.nx()), static_cast<std::int64_t>(g.ny()),
                               static_cast<std::int64_t>(g.nz())};
    const std::int64_t c[3] = {static_cast<std::int64_t>(sites[end].cell[0]),
                               static_cast<std::int64_t>(sites[end].cell[1]),
                               static_cast<std::int64_t>(sites[end].cell[2])};
    const std::int64_t widest = std::max({n[0], n[1], n[2]});
    const double h = std::abs(g.dx());
    double e = 0;
    for (int k = 0; k < 3; ++k)
        e = std::max(e, std::abs(sites[end].position[k] / g.dx() - static_cast<double>(sites[end].cell[k])));
    std::uint32_t best = kNoSite;  // a slot of the remaining list
    double best_d = 0;
    auto visit = [&](std::int64_t i, std::int64_t j, std::int64_t l) {
        const std::uint32_t t = buf.site_at[g.index(static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(j),
                                                    static_cast<std::uint64_t>(l))];
        if (t == kNoSite || buf.slot[t] == kNoSite) return;
        const double d = distance(sites[end], sites[t]);
        if (best == kNoSite || d < best_d || (d == best_d && buf.slot[t] < best)) {
            best = buf.slot[t];
            best_d = d;
        }
    };
    for (std::int64_t r = 0; r <= widest; ++r) {
        const std::int64_t lo[3] = {std::max(-r, -c[0]), std::max(-r, -c[1]), std::max(-r, -c[2])};
        const std::int64_t hi[3] = {std::min(r, n[0] - 1 - c[0]), std::min(r, n[1] - 1 - c[1]),
                                    std::min(r, n[2] - 1 - c[2])};
        for (std::int64_t ox = lo[0]; ox <= hi[0]; ++ox)
            for (std::int64_t oy = lo[1]; oy <= hi[1]; ++oy) {
                if (std::abs(ox) == r || std::abs(oy) == r) {
                    for (std::int64_t oz = lo[2]; oz <= hi[2]; ++oz) visit(c[0] + ox, c[1] + oy, c[2] + oz);
                } else {
                    if (-r >= lo[2]) visit(c[0] + ox, c[1] + oy, c[2] - r);
                    if (r > 0 && r <= hi[2]) visit(c[0] + ox, c[1] + oy, c[2] + r);
                }
            }
        if (best != kNoSite && (static_cast<double>(r + 1) - reach - e - 0.01) * h > best_d) break;
    }
    return best;
}

// The largest distance, in grid units along one axis, of a member from its
// vertex (refined cores stay within sqrt(2)), or -1 when the index does not
// apply: a position that is not finite, a spacing that is not usable, or a
// member farther than 1.5 from its vertex. The scan answers then.
double index_reach(std::span<const DisclinationSite> sites, std::span<const std::uint32_t> members, double dx) {
    if (!std::isfinite(dx) || !(std::abs(dx) > 1e-300)) return -1;
    double reach = 0;
    for (std::uint32_t m : members)
        for (int k = 0; k < 3; ++k) {
            const double off = std::abs(sites[m].position[k] / dx - static_cast<double>(sites[m].cell[k]));
            if (!(off <= 1.5)) return -1;
            reach = std::max(reach, off);
        }
    return reach;
}

DisclinationCurve make_curve(std::span<const DisclinationSite> sites, const std::vector<std::uint32_t>& order,
                             double dx) {
    DisclinationCurve c;
    c.sites.reserve(order.size());
    for (std::uint32_t k : order) c.sites.push_back(sites[k]);
    const std::size_t n = c.sites.size();
    for (std::size_t k = 1; k < n; ++k) c.length += distance(c.sites[k - 1], c.sites[k]);
    const double gap = distance(c.sites[n - 1], c.sites[0]);
    c.is_loop = n >= 3 && gap <= 1.7320508075688772 * dx;
    if (c.is_loop) c.length += gap;
    double cb = 0;
    for (const DisclinationSite& s : c.sites) cb += s.cos_beta;
    c.mean_cos_beta = cb / static_cast<double>(n);
    std::vector<Vec3> pos(n);
    for (std::size_t k = 0; k < n; ++k) pos[k] = c.sites[k].position;
    FrenetFrame f = frenet(pos, c.is_loop);
    c.tangents = std::move(f.tangents);
    c.curvatures = std::move(f.curvatures);
    c.torsions = std::move(f.torsions);
    double kc = 0;
    for (double k : c.curvatures) kc += k;
    c.mean_curvature = n > 0 ? kc / static_cast<double>(n) : 0.0;
    return c;
}

}  // namespace

std::vector<std::uint32_t> chain_order(std::span<const DisclinationSite> sites, std::span<const std::uint32_t> members,
                                       const Grid3D& g, ChainBuffers& buf, bool indexed) {
    std::vector<std::uint32_t> order;
    if (members.empty()) return order;
    const double m = static_cast<double>(members.size());
    Vec3 centroid{};
    for (std::uint32_t k : members)
        for (int a = 0; a < 3; ++a) centroid[a] += sites[k].position[a];
    for (int a = 0; a < 3; ++a) centroid[a] /= m;
    // The farthest member from the centroid starts the chain (the later one
    // on a tie, under the total order so that NaN cannot break the choice).
    std::size_t start = 0;
    double far = squared_distance(sites[members[0]].position, centroid);
    for (std::size_t k = 1; k < members.size(); ++k) {
        const double d = squared_distance(sites[members[k]].position, centroid);
        if (std::strong_order(d, far) >= 0) {
            start = k;
            far = d;
        }
    }
    const double reach = indexed ? index_reach(sites, members, g.dx()) : -1;
    indexed = reach >= 0;
    if (buf.slot.size() < sites.size()) buf.slot.resize(sites.size(), kNoSite);
    std::vector<std::uint32_t>& rem = buf.remaining;
    rem.clear();
    for (std::size_t k = 0; k < members.size(); ++k)
        if (k != start) {
            buf.slot[members[k]] = static_cast<std::uint32_t>(rem.size());
            rem.push_back(members[k]);
        }
    order.reserve(members.size());
    order.push_back(members[start]);
    while (!rem.empty()) {
        // A short list is scanned faster than the shells round the end.
        const std::uint32_t at = indexed && rem.size() > kScanAtMost
                                     ? nearest_by_index(sites, g, buf, order.back(), reach)
                                     : nearest_by_scan(sites, rem, order.back());
        const std::uint32_t pick = rem[at];
        rem[at] = rem.back();
        buf.slot[rem[at]] = at;
        rem.pop_back();
        buf.slot[pick] = kNoSite;
        order.push_back(pick);
    }
    return order;
}

std::vector<DisclinationCurve> assemble(std::span<const DisclinationSite> sites, const Grid3D& g, ChainBuffers& buf) {
    std::vector<DisclinationCurve> curves;
    if (sites.empty()) return curves;
    require(sites.size() < kNoSite && !g.empty(), "disclination sites do not fit the vertex map");
    const std::size_t nv = g.vertices();
    if (buf.site_at.size() != nv) buf.site_at.assign(nv, kNoSite);
    for (std::size_t k = 0; k < sites.size(); ++k) {
        const auto& c = sites[k].cell;
        require(c[0] < g.nx() && c[1] < g.ny() && c[2] < g.nz(), "disclination site outside the grid");
        std::uint32_t& slot = buf.site_at[g.index(c[0], c[1], c[2])];
        require(slot == kNoSite, "two disclination sites on one vertex");
        slot = static_cast<std::uint32_t>(k);
    }
    buf.component.assign(sites.size(), kNoSite);
    const std::uint64_t n[3] = {g.nx(), g.ny(), g.nz()};
    std::uint32_t comps = 0;
    for (std::uint32_t first = 0; first < sites.size(); ++first) {
        if (buf.component[first] != kNoSite) continue;
        const std::uint32_t id = comps++;
        buf.component[first] = id;
        buf.stack.assign(1, first);
        buf.members.clear();
        while (!buf.stack.empty()) {
            const std::uint32_t p = buf.stack.back();
            buf.stack.pop_back();
            buf.members.push_back(p);
            const auto& c = sites[p].cell;
            for (int ox = -1; ox <= 1; ++ox)
                for (int oy = -1; oy <= 1; ++oy)
                    for (int oz = -1; oz <= 1; ++oz) {
                        if (ox == 0 && oy == 0 && oz == 0) continue;
                        const int o[3] = {ox, oy, oz};
                        std::uint64_t nb[3];
                        bool inside = true;
                        for (int a = 0; a < 3; ++a) {
                            if ((o[a] < 0 && c[a] == 0) || (o[a] > 0 && c[a] + 1 >= n[a])) inside = false;
                            nb[a] = o[a] < 0 ? c[a] - 1 : (o[a] > 0 ? c[a] + 1 : c[a]);
                        }
                        if (!inside) continue;
                        const std::uint32_t t = buf.site_at[g.index(nb[0], nb[1], nb[2])];
                        if (t == kNoSite || buf.component[t] != kNoSite) continue;
                        buf.component[t] = id;
                        buf.stack.push_back(t);
                    }
        }
        const std::vector<std::uint32_t> members = buf.members;
        curves.push_back(make_curve(sites, chain_order(sites, members, g, buf, true), g.dx()));
    }
    for (const DisclinationSite& s : sites) buf.site_at[g.index(s.cell[0], s.cell[1], s.cell[2])] = kNoSite;
    std::stable_sort(curves.begin(), curves.end(), [](const DisclinationCurve& a, const DisclinationCurve& b) {
        return std::strong_order(a.length, b.length) > 0;
    });
    return curves;
}

std::vector<DisclinationCurve> assemble(std::span<const DisclinationSite> sites, const Grid3D& g) {
    ChainBuffers buf;
    return assemble(sites, g, buf);
}

}  // namespace kestrin::topology
