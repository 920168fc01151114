/*
 * Answers whether a point lies inside the closed polygon of wall samples, and finds where its
 * sides cross. The constructor sorts every side into equal horizontal slabs, stored as a
 * prefix-count array plus a flat list, so slab_inside() runs the even-odd test over just the sides
 * spanning the query's y. index_cells() can be called after construction to label grid cells as
 * outside, inside or near a side; inside() then answers from that array and falls back to the
 * slabs for near cells, or always when the grid is empty. first_self_crossing() is separate: a
 * sweep over the sides by left x using exact orientation tests.
 */
#include "mesh/wall_polygon.hpp"

#include <algorithm>
#include <cmath>

#include "mesh/predicates.hpp"

namespace kestrin::mesh {

namespace {
// The slab of y, clamped as a double before converting.
std::size_t slab_of(double y, double ymin, double slab, std::size_t n) {
    // With slab 0, every y maps to slab 0. Example: ymin = 0, slab = 0.5, n = 4: y = 1.2 gives
    // floor(2.4) = 2.
    double s = slab > 0.0 ? std::floor((y - ymin) / slab) : 0.0;
    // NaN fails this comparison too, so both NaN and negative values become slab 0; clamping
    // happens before the cast because converting a negative or too-large double to size_t is
    // undefined.
    if (!(s >= 0.0)) s = 0.0;
    const double top = static_cast<double>(n - 1);
    // y = ymax gives exactly n, so the top edge is folded into the last slab.
    if (s > top) s = top;
    return static_cast<std::size_t>(s);
}
}  // namespace

WallPolygon::WallPolygon(std::vector<dec::Point2> samples) : pts_(std::move(samples)) {
    const std::size_t n = pts_.size();
    if (n == 0) return;
    double ymin = pts_[0].y, ymax = pts_[0].y;
    for (const dec::Point2& p : pts_) {
        ymin = std::min(ymin, p.y);
        ymax = std::max(ymax, p.y);
    }
    ymin_ = ymin;
    // There are as many slabs as samples, of equal height; for example, four samples with y from 0
    // to 2 give slab_ = 0.5.
    n_slabs_ = n;
    slab_ = (ymax - ymin) / static_cast<double>(n);
    // A flat polygon (all y equal) or a non-finite height falls back to one slab holding every
    // side, with slab_ = 0 sending every y there.
    if (!(slab_ > 0.0) || !std::isfinite(slab_)) {
        slab_ = 0.0;
        n_slabs_ = 1;
    }
    // Two passes (count, fill) over the slabs each side spans.
    slab_start_.assign(n_slabs_ + 1, 0);
    // A side is listed in every slab from the one holding its lower end to the one holding its
    // upper end, inclusive, so any y it spans finds it.
    auto each_side = [&](auto&& f) {
        for (std::size_t i = 0; i < n; ++i) {
            const dec::Point2 a = pts_[i], b = pts_[(i + 1) % n];
            const std::size_t s0 = slab_of(std::min(a.y, b.y), ymin_, slab_, n_slabs_);
            const std::size_t s1 = slab_of(std::max(a.y, b.y), ymin_, slab_, n_slabs_);
            for (std::size_t s = s0; s <= s1; ++s) f(s, i);
        }
    };
    // Each count goes into s + 1 so that the prefix sum below turns counts into start offsets.
    each_side([&](std::size_t s, std::size_t) { ++slab_start_[s + 1]; });
    // After this, slab s owns slab_sides_[slab_start_[s], slab_start_[s+1]); for example, counts
    // 2, 1, 3 become starts 0, 2, 3, 6.
    for (std::size_t s = 0; s < n_slabs_; ++s) slab_start_[s + 1] += slab_start_[s];
    slab_sides_.resize(slab_start_[n_slabs_]);
    // A write cursor per slab, starting at each slab's offset; the second pass visits sides in the
    // same order, so each slab lists its sides by ascending index.
    std::vector<std::size_t> fill(slab_start_.begin(), slab_start_.end() - 1);
    each_side([&](std::size_t s, std::size_t i) { slab_sides_[fill[s]++] = i; });
}

bool WallPolygon::inside(dec::Point2 p) const {
    if (!cell_class_.empty()) {
        // Beyond the box no side can toggle an odd number of times.
        if (!(p.x >= lo_.x && p.x <= hi_.x && p.y >= lo_.y && p.y <= hi_.y)) return false;
        const std::uint8_t c = cell_class_[cells_.index(cells_.col(p.x), cells_.row(p.y))];
        // Class 2 (near a side) falls through to the exact slab test.
        if (c != 2) return c == 1;
    }
    return slab_inside(p);
}

void WallPolygon::index_cells(double cell, const std::atomic<bool>* cancel) {
    auto cancelled = [&] { return cancel && cancel->load(std::memory_order_relaxed); };
    const std::size_t n = pts_.size();
    // An empty polygon, or a cell size that is zero, negative or NaN, returns without building a
    // grid.
    if (n == 0 || !(cell > 0.0)) return;
    lo_ = hi_ = pts_[0];
    for (const dec::Point2& q : pts_) {
        lo_ = {std::min(lo_.x, q.x), std::min(lo_.y, q.y)};
        hi_ = {std::max(hi_.x, q.x), std::max(hi_.y, q.y)};
    }
    cells_ = CellGrid::over(lo_, hi_, cell);
    cell_class_.assign(cells_.size(), 0);
    // Every cell that a side's box reaches, widened by a thousandth of a
    // cell against rounding in the cell assignment, is "near".
    const double m = 1e-3 * cell;
    for (std::size_t i = 0; i < n; ++i) {
        // Cancel is polled once per 4096 sides; clearing the classes leaves the polygon unindexed,
        // so inside() keeps using the slabs.
        if ((i & 4095) == 4095 && cancelled()) {
            cell_class_.clear();
            return;
        }
        const dec::Point2 a = pts_[i], b = pts_[(i + 1) % n];
        const std::int64_t c0 = cells_.col(std::min(a.x, b.x) - m), c1 = cells_.col(std::max(a.x, b.x) + m);
        const std::int64_t r0 = cells_.row(std::min(a.y, b.y) - m), r1 = cells_.row(std::max(a.y, b.y) + m);
        for (std::int64_t r = r0; r <= r1; ++r)
            for (std::int64_t c = c0; c <= c1; ++c) cell_class_[cells_.index(c, r)] = 2;
    }
    for (std::int64_t r = 0; r < cells_.ny; ++r) {
        if (cancelled()) {
            cell_class_.clear();
            return;
        }
        for (std::int64_t c = 0; c < cells_.nx; ++c) {
            std::uint8_t& k = cell_class_[cells_.index(c, r)];
            if (k == 2) continue;
            const dec::Point2 centre{(cells_.ix0 + static_cast<double>(c) + 0.5) * cell,
                                     (cells_.iy0 + static_cast<double>(r) + 0.5) * cell};
            // The centre is tested through the slabs directly, since cell_class_ is still being
            // filled and inside() would read it.
            k = slab_inside(centre) ? 1 : 0;
        }
    }
}

bool WallPolygon::slab_inside(dec::Point2 p) const {
    const std::size_t n = pts_.size();
    // p.y == p.y is false only for NaN.
    if (n == 0 || !(p.y == p.y)) return false;
    const std::size_t s = slab_of(p.y, ymin_, slab_, n_slabs_);
    bool in = false;
    for (std::size_t k = slab_start_[s]; k < slab_start_[s + 1]; ++k) {
        const std::size_t i = slab_sides_[k];
        const dec::Point2 a = pts_[i], b = pts_[(i + 1) % n];
        // The half-open test skips horizontal sides, so the division never has a zero divisor, and
        // a vertex exactly at p.y counts for only one of its two sides. Example: side (0,0)–(2,2)
        // and p = (0.5, 1): the crossing x is 1, and 0.5 < 1 toggles.
        if ((p.y < a.y) != (p.y < b.y) && p.x < a.x + (b.x - a.x) * (p.y - a.y) / (b.y - a.y)) in = !in;
    }
    return in;
}

namespace {
bool within_box(dec::Point2 p, dec::Point2 a, dec::Point2 b) {
    return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
           p.y <= std::max(a.y, b.y);
}

// Whether closed segments ab and cd share a point; `at` gets a point of it.
bool segments_meet(dec::Point2 a, dec::Point2 b, dec::Point2 c, dec::Point2 d, dec::Point2& at) {
    const int o1 = orient2d(a, b, c), o2 = orient2d(a, b, d);
    const int o3 = orient2d(c, d, a), o4 = orient2d(c, d, b);
    // Strictly opposite signs on both sides mean a proper crossing of non-parallel segments, so
    // the denominator of t is nonzero; the meeting point itself is computed in plain double
    // arithmetic.
    if (o1 * o2 < 0 && o3 * o4 < 0) {
        const double t = cross(c - a, d - c) / cross(b - a, d - c);
        at = a + t * (b - a);
        return true;
    }
    // The touching and collinear cases report an endpoint, checked in the order c, d, a, b;
    // overlapping collinear segments also give one of their endpoints.
    if (o1 == 0 && within_box(c, a, b)) return at = c, true;
    if (o2 == 0 && within_box(d, a, b)) return at = d, true;
    if (o3 == 0 && within_box(a, c, d)) return at = a, true;
    if (o4 == 0 && within_box(b, c, d)) return at = b, true;
    return false;
}
}  // namespace

std::optional<dec::Point2> first_self_crossing(std::span<const dec::Point2> poly, const std::atomic<bool>* cancel) {
    const std::size_t n = poly.size();
    // With three sides, every pair is adjacent and would be skipped anyway.
    if (n < 4) return std::nullopt;
    // Sweep the sides by their left end; a side is compared with the active
    // sides whose x-range reaches it.
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    auto lo_x = [&](std::size_t i) { return std::min(poly[i].x, poly[(i + 1) % n].x); };
    auto hi_x = [&](std::size_t i) { return std::max(poly[i].x, poly[(i + 1) % n].x); };
    // Sides are ordered by left x, with ties kept in index order; "first" in the result means
    // first in this sweep order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lo_x(a) < lo_x(b); });
    std::vector<std::size_t> active;
    for (std::size_t i : order) {
        if (cancel && cancel->load(std::memory_order_relaxed)) return std::nullopt;
        const double x = lo_x(i);
        // A side whose right end lies left of the current left end cannot reach this side or any
        // later one; sides ending exactly at x stay, so touching is still found.
        std::erase_if(active, [&](std::size_t j) { return hi_x(j) < x; });
        const dec::Point2 a = poly[i], b = poly[(i + 1) % n];
        for (std::size_t j : active) {
            const std::size_t gap = i > j ? i - j : j - i;
            // gap n - 1 covers the wrap-around pair, the last side and side 0.
            if (gap == 1 || gap == n - 1) continue;  // neighbours share a corner by construction
            const dec::Point2 c = poly[j], d = poly[(j + 1) % n];
            if (std::max(c.y, d.y) < std::min(a.y, b.y) || std::max(a.y, b.y) < std::min(c.y, d.y)) continue;
            dec::Point2 at;
            if (segments_meet(a, b, c, d, at)) return at;
        }
        // The side joins the active list only after it has been tested, so it is never compared
        // with itself.
        active.push_back(i);
    }
    return std::nullopt;
}

}  // namespace kestrin::mesh
