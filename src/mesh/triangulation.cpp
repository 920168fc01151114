/*
 * Builds a Delaunay triangulation of the points by Bowyer-Watson insertion and keeps the triangles
 * inside the wall. triangulate() first forms an enclosing super triangle, then inserts the points
 * in a row-snake order so each lies near the previous new triangle, from which Builder walks to
 * it. Each insertion removes the triangles whose circumcircle holds the point and fans new ones
 * from the cavity's boundary, keeping neighbour links current. Triangles using a super-triangle
 * corner or lying outside the wall are dropped at the end, and cancellation yields an empty
 * result.
 */
#include "mesh/triangulation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mesh/predicates.hpp"

namespace kestrin::mesh {

std::vector<std::size_t> insertion_order(std::span<const dec::Point2> pts) {
    const std::size_t n = pts.size();
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    if (n == 0) return order;
    double xmin = pts[0].x, xmax = pts[0].x, ymin = pts[0].y, ymax = pts[0].y;
    for (const dec::Point2& p : pts) {
        xmin = std::min(xmin, p.x), xmax = std::max(xmax, p.x);
        ymin = std::min(ymin, p.y), ymax = std::max(ymax, p.y);
    }
    const double d = std::max({xmax - xmin, ymax - ymin, 1e-12});
    // Rows about d / sqrt(n) / 1.5 high: 100 points in a 10 by 10 box give rows of height 0.667.
    const double cell = std::max(d / std::max(std::sqrt(static_cast<double>(n)), 1.0) / 1.5, 1e-9);
    std::vector<std::int64_t> row(n);
    for (std::size_t i = 0; i < n; ++i) {
        double r = std::floor((pts[i].y - ymin) / cell);
        // The clamp to 2^52 keeps the conversion to int64 in range for extreme coordinates.
        r = std::clamp(r, 0.0, 4503599627370496.0);
        row[i] = static_cast<std::int64_t>(r);
    }
    // Even rows run left to right and odd rows right to left, so consecutive points stay close;
    // stable_sort keeps input order for equal x.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (row[a] != row[b]) return row[a] < row[b];
        return row[a] % 2 == 0 ? pts[a].x < pts[b].x : pts[b].x < pts[a].x;
    });
    return order;
}

// Reads pts[0], so pts must not be empty; triangulate() passes at least 3 points. Corners lie 20 D
// from the box centre, D its larger side.
bool super_triangle(std::span<const dec::Point2> pts, dec::Point2 (&s)[3]) {
    double xmin = pts[0].x, xmax = pts[0].x, ymin = pts[0].y, ymax = pts[0].y;
    for (const dec::Point2& p : pts) {
        xmin = std::min(xmin, p.x), xmax = std::max(xmax, p.x);
        ymin = std::min(ymin, p.y), ymax = std::max(ymax, p.y);
    }
    const double d = std::max({xmax - xmin, ymax - ymin, 1e-12});
    const double cx = (xmin + xmax) / 2.0, cy = (ymin + ymax) / 2.0;
    s[0] = {cx - 20.0 * d, cy - 20.0 * d};
    s[1] = {cx + 20.0 * d, cy - 20.0 * d};
    s[2] = {cx, cy + 20.0 * d};
    // Far from the origin 20 D can vanish against the centre's magnitude:
    // the corners then coincide or fail to enclose the points.
    if (orient2d(s[0], s[1], s[2]) <= 0) return false;
    for (const dec::Point2& p : pts)
        if (orient2d(s[0], s[1], p) <= 0 || orient2d(s[1], s[2], p) <= 0 || orient2d(s[2], s[0], p) <= 0) return false;
    return true;
}

std::vector<dec::Triangle> keep_inside_ccw(std::span<const dec::Point2> pts, std::span<const dec::Triangle> raw,
                                           const WallPolygon& wall) {
    const std::size_t n = pts.size();
    std::vector<dec::Triangle> out;
    out.reserve(raw.size());
    for (dec::Triangle t : raw) {
        // Indices n and above are super-triangle corners, so any triangle touching them is
        // dropped.
        if (t[0] >= n || t[1] >= n || t[2] >= n) continue;
        const dec::Point2 a = pts[t[0]], b = pts[t[1]], c = pts[t[2]];
        // The plain centroid: inside a triangle whose corners are all on or
        // inside the wall, it tells a triangle spanning a concave bay.
        const dec::Point2 g{(a.x + b.x + c.x) / 3.0, (a.y + b.y + c.y) / 3.0};
        if (!wall.inside(g)) continue;
        // Flips clockwise triangles; zero-area ones stay as they are.
        if (orient2d(a, b, c) < 0) std::swap(t[1], t[2]);
        out.push_back(t);
    }
    return out;
}

namespace {

constexpr std::int64_t kNone = -1;

// The incremental triangulation with neighbour links: nbr[t][k] is the
// triangle across side k, sides being (v0,v1), (v1,v2), (v2,v0).
class Builder {
public:
    // The corners take indices n, n+1, n+2 after the points. The reserve exceeds the 2n + 1
    // triangles of a full triangulation of the n + 3 points.
    Builder(std::span<const dec::Point2> pts, const dec::Point2 (&s)[3], const std::atomic<bool>* cancel)
        : n_(pts.size()), cancel_(cancel) {
        p_.assign(pts.begin(), pts.end());
        p_.push_back(s[0]), p_.push_back(s[1]), p_.push_back(s[2]);
        const std::size_t cap = 2 * n_ + 8;
        tri_.reserve(cap), nbr_.reserve(cap), sign_.reserve(cap), mark_.reserve(cap);
        add({n_, n_ + 1, n_ + 2}, {kNone, kNone, kNone});
    }

    void insert(std::size_t pi) {
        const dec::Point2 p = p_[pi];
        // A fresh stamp marks triangles visited for this insertion only, so mark_ never needs
        // clearing.
        ++stamp_;
        std::int64_t start = locate(p);
        // A point on a vertex of start lies on its circumcircle, not strictly inside, so the
        // duplicate is skipped.
        if (start == kNone || !contains(static_cast<std::size_t>(start), p)) return;  // on a vertex: no cavity
        // Grow the cavity through neighbour links: the triangles whose
        // circumcircle strictly contains p form a connected region.
        cavity_.clear();
        cavity_.push_back(static_cast<std::size_t>(start));
        mark_[static_cast<std::size_t>(start)] = stamp_;
        for (std::size_t k = 0; k < cavity_.size(); ++k) {
            for (std::int64_t nb : nbr_[cavity_[k]]) {
                // Every neighbour is marked when first tested, so each is tested once even if it
                // stays outside.
                if (nb == kNone || mark_[static_cast<std::size_t>(nb)] == stamp_) continue;
                mark_[static_cast<std::size_t>(nb)] = stamp_;
                if (contains(static_cast<std::size_t>(nb), p)) cavity_.push_back(static_cast<std::size_t>(nb));
            }
        }
        // Sorted so removal from the highest index down never moves a cavity triangle still to be
        // removed into a freed slot.
        std::sort(cavity_.begin(), cavity_.end());
        // The side list, read in triangle index order.
        sides_.clear();
        for (std::size_t t : cavity_)
            for (int k = 0; k < 3; ++k) {
                // A side shared by two cavity triangles is met twice and cancels; what remains is
                // the boundary, each side with the triangle outside it or kNone.
                const std::size_t a = tri_[t][k], b = tri_[t][(k + 1) % 3];
                const dec::Edge key{std::min(a, b), std::max(a, b)};
                auto hit = std::find_if(sides_.begin(), sides_.end(), [&](const Side& s) { return s.key == key; });
                if (hit != sides_.end()) {
                    *hit = sides_.back();
                    sides_.pop_back();
                } else {
                    sides_.push_back({key, nbr_[t][k]});
                }
            }
        // Outer triangles let go of the cavity before any index moves.
        for (const Side& s : sides_)
            if (s.outer != kNone) set_link(static_cast<std::size_t>(s.outer), s.key, kNone);
        // Outer links are cleared first because removal reuses cavity indices for moved triangles;
        // remove() also rewrites sides_ when an outer triangle is the one moved.
        for (std::size_t k = cavity_.size(); k-- > 0;) remove(cavity_[k]);
        spokes_.clear();
        for (const Side& s : sides_) {
            // With p on the line of a boundary side no triangle is made there, and the outer
            // triangle keeps a kNone link on that side.
            if (orient2d(p_[s.key[0]], p_[s.key[1]], p) == 0) continue;  // collinear: no triangle
            // Side 0 (a, b) faces the outer triangle; winding is not normalised, sign_ records it.
            const std::size_t t = add({s.key[0], s.key[1], pi}, {s.outer, kNone, kNone});
            if (s.outer != kNone) set_link(static_cast<std::size_t>(s.outer), s.key, static_cast<std::int64_t>(t));
            link_spoke(s.key[1], t, 1);  // side (b, p)
            link_spoke(s.key[0], t, 2);  // side (p, a)
            // The next locate() starts its walk here.
            last_ = t;
        }
    }

    std::vector<dec::Triangle> triangles() const { return tri_; }
    bool cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }

private:
    struct Side {
        dec::Edge key;
        std::int64_t outer;
    };
    struct Spoke {
        std::size_t vertex, tri;
        int side;
    };

    std::size_t add(dec::Triangle t, std::array<std::int64_t, 3> links) {
        tri_.push_back(t);
        nbr_.push_back(links);
        // The orientation sign lets contains() and locate() treat either winding alike; a zero
        // sign makes contains() false for every point.
        sign_.push_back(static_cast<std::int8_t>(orient2d(p_[t[0]], p_[t[1]], p_[t[2]])));
        mark_.push_back(0);
        return tri_.size() - 1;
    }

    // Circumcircle of t strictly contains p (the in-circle sign taken
    // relative to t's orientation, since triangles are not normalised).
    bool contains(std::size_t t, dec::Point2 p) const {
        return incircle(p_[tri_[t][0]], p_[tri_[t][1]], p_[tri_[t][2]], p) * sign_[t] > 0;
    }

    // Visibility walk from the last new triangle to one containing p; a
    // linear search for a circumcircle containing p if the walk stalls.
    std::int64_t locate(dec::Point2 p) const {
        std::size_t t = last_ < tri_.size() ? last_ : 0;
        const std::size_t cap = 4 * tri_.size() + 16;
        // Steps across the first side that has p strictly outside, relative to t's winding. The
        // cap stops a cycling walk, and a kNone neighbour means p left the hull; both fall back to
        // the linear scan.
        for (std::size_t step = 0; step < cap; ++step) {
            int out = -1;
            for (int k = 0; k < 3 && out < 0; ++k)
                if (orient2d(p_[tri_[t][k]], p_[tri_[t][(k + 1) % 3]], p) * sign_[t] < 0) out = k;
            if (out < 0) return static_cast<std::int64_t>(t);
            const std::int64_t nb = nbr_[t][static_cast<std::size_t>(out)];
            if (nb == kNone) break;
            t = static_cast<std::size_t>(nb);
        }
        for (std::size_t u = 0; u < tri_.size(); ++u) {
            // The flag is polled once per 4096 triangles.
            if ((u & 4095) == 4095 && cancelled()) return kNone;
            if (contains(u, p)) return static_cast<std::int64_t>(u);
        }
        return kNone;
    }

    void set_link(std::size_t t, const dec::Edge& key, std::int64_t to) {
        for (int k = 0; k < 3; ++k) {
            const std::size_t a = tri_[t][k], b = tri_[t][(k + 1) % 3];
            // Sides match as unordered vertex pairs, since Edge keys are stored smaller index
            // first.
            if (std::min(a, b) == key[0] && std::max(a, b) == key[1]) nbr_[t][k] = to;
        }
    }

    // Removes t by moving the last triangle into its slot.
    void remove(std::size_t t) {
        const std::size_t last = tri_.size() - 1;
        if (t != last) {
            tri_[t] = tri_[last], nbr_[t] = nbr_[last], sign_[t] = sign_[last], mark_[t] = mark_[last];
            // Every neighbour of the moved triangle that pointed at last now points at t.
            for (std::int64_t nb : nbr_[t])
                if (nb != kNone)
                    for (std::int64_t& back : nbr_[static_cast<std::size_t>(nb)])
                        if (back == static_cast<std::int64_t>(last)) back = static_cast<std::int64_t>(t);
            // sides_ may still name the moved triangle as an outer one.
            for (Side& s : sides_)
                if (s.outer == static_cast<std::int64_t>(last)) s.outer = static_cast<std::int64_t>(t);
        }
        tri_.pop_back(), nbr_.pop_back(), sign_.pop_back(), mark_.pop_back();
    }

    // New triangles around p meet along spokes (x, p): pair them up by x.
    void link_spoke(std::size_t x, std::size_t t, int side) {
        // Each boundary vertex x ends the spokes of two new triangles: the first to arrive is
        // stored, the second links the pair and drops the entry.
        for (std::size_t k = 0; k < spokes_.size(); ++k)
            if (spokes_[k].vertex == x) {
                nbr_[t][static_cast<std::size_t>(side)] = static_cast<std::int64_t>(spokes_[k].tri);
                nbr_[spokes_[k].tri][static_cast<std::size_t>(spokes_[k].side)] = static_cast<std::int64_t>(t);
                spokes_[k] = spokes_.back();
                spokes_.pop_back();
                return;
            }
        spokes_.push_back({x, t, side});
    }

    std::size_t n_;
    const std::atomic<bool>* cancel_;
    std::vector<dec::Point2> p_;
    std::vector<dec::Triangle> tri_;
    std::vector<std::array<std::int64_t, 3>> nbr_;
    std::vector<std::int8_t> sign_;
    std::vector<std::uint32_t> mark_;
    std::uint32_t stamp_ = 0;
    std::size_t last_ = 0;
    std::vector<std::size_t> cavity_;
    std::vector<Side> sides_;
    std::vector<Spoke> spokes_;
};

}  // namespace

std::vector<dec::Triangle> triangulate(std::span<const dec::Point2> points, const WallPolygon& wall,
                                       const std::atomic<bool>* cancel) {
    // Fewer than three points, a super triangle that cannot be formed, or cancellation all give an
    // empty list.
    if (points.size() < 3) return {};
    dec::Point2 s[3];
    if (!super_triangle(points, s)) return {};
    Builder b(points, s, cancel);
    for (std::size_t i : insertion_order(points)) {
        if (b.cancelled()) return {};
        b.insert(i);
    }
    return keep_inside_ccw(points, b.triangles(), wall);
}

}  // namespace kestrin::mesh
