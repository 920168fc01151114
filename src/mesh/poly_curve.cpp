/*
 * Builds a closed curve through the given points as a periodic cubic spline parameterised by knot
 * index, one unit of u per segment, with u wrapped into [0, n). make checks the points and the
 * polygon's area and stores the coordinates and the moments from spline_moments. It also takes the
 * polygon's centroid as the interior point and the area's sign as the orientation. make_auto
 * replaces the features with knots of tight curvature. locate maps any u onto a segment, and
 * point, d1 and d2 evaluate that segment's cubic and its derivatives.
 */
#include "mesh/poly_curve.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "mesh/spline.hpp"

namespace kestrin::mesh {

std::optional<PolyCurve> PolyCurve::make(std::span<const dec::Point2> points, std::span<const double> features) {
    const std::size_t n = points.size();
    // Fewer than three points, or any non-finite coordinate, gives no curve.
    if (n < 3) return std::nullopt;
    for (const dec::Point2& p : points)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    // Shoelace over the closed polygon: twice the signed area and the first
    // moments, c_m = x[m-1] y[j] - x[j] y[m-1] with j = m mod n.
    double a2 = 0.0, cx = 0.0, cy = 0.0;
    for (std::size_t m = 1; m <= n; ++m) {
        const dec::Point2 p = points[m - 1], q = points[m % n];
        // c is twice the signed area of the triangle formed by the origin, p and q.
        const double c = p.x * q.y - q.x * p.y;
        a2 += c;
        cx += c * (p.x + q.x);
        cy += c * (p.y + q.y);
    }
    // An overflowing sum is no more an area than a zero one.
    if (!(std::abs(a2) >= 1e-300) || !std::isfinite(a2) || !std::isfinite(cx) || !std::isfinite(cy))
        return std::nullopt;
    PolyCurve c;
    c.xs_.resize(n);
    c.ys_.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        c.xs_[k] = points[k].x;
        c.ys_[k] = points[k].y;
    }
    for (double f : features)
        if (std::isfinite(f)) c.features_.push_back(f);
    std::sort(c.features_.begin(), c.features_.end());
    c.mx_ = spline_moments(c.xs_);
    c.my_ = spline_moments(c.ys_);
    // Polygon centroid, with a2 being twice the area. Example: the unit square (0,0), (1,0),
    // (1,1), (0,1) gives a2 = 2 and cx = cy = 3, so the centroid is (0.5, 0.5).
    c.interior_ = {cx / (3.0 * a2), cy / (3.0 * a2)};
    // A positive twice-area means the points run counter-clockwise.
    c.ccw_ = a2 > 0.0;
    return c;
}

std::optional<PolyCurve> PolyCurve::make_auto(std::span<const dec::Point2> points) {
    auto c = make(points, {});
    // Any features from make are replaced; knots whose curvature radius is below 0.25 of the
    // equivalent radius become features.
    if (c) c->features_ = c->detect_features(0.25);
    return c;
}

PolyCurve::Span PolyCurve::locate(double u) const {
    const std::size_t n = xs_.size();
    const double nd = static_cast<double>(n);
    // Wraps u into [0, n). Example: n = 4 and u = -0.5 give w = 3.5, the segment from knot 3 to
    // knot 0 at t = 0.5.
    const double w = u - std::floor(u / nd) * nd;
    // Clamped as a double first, so no conversion can overflow.
    double fi = std::floor(w);
    if (!(fi >= 0.0)) fi = 0.0;
    // Rounding can make w equal to nd; clamping then selects the last segment with t = 1, its end.
    if (fi > nd - 1.0) fi = nd - 1.0;
    const std::size_t i = static_cast<std::size_t>(fi);
    double t = w - fi;
    if (!(t >= 0.0)) t = 0.0;
    if (t > 1.0) t = 1.0;
    return {i, (i + 1) % n, t};
}

dec::Point2 PolyCurve::point(double u) const {
    const auto [i, j, t] = locate(u);
    const double s = 1.0 - t;
    // With s = 1 - t, the moments enter through (s^3 - s)/6 and (t^3 - t)/6, which vanish at both
    // knots, so the curve passes through every point.
    const double ci = (s * s * s - s) / 6.0, cj = (t * t * t - t) / 6.0;
    return {s * xs_[i] + t * xs_[j] + ci * mx_[i] + cj * mx_[j], s * ys_[i] + t * ys_[j] + ci * my_[i] + cj * my_[j]};
}

dec::Point2 PolyCurve::d1(double u) const {
    const auto [i, j, t] = locate(u);
    const double s = 1.0 - t;
    const double ci = (1.0 - 3.0 * s * s) / 6.0, cj = (3.0 * t * t - 1.0) / 6.0;
    // Derivative with respect to t, which equals the derivative with respect to u because each
    // segment spans one unit.
    return {xs_[j] - xs_[i] + ci * mx_[i] + cj * mx_[j], ys_[j] - ys_[i] + ci * my_[i] + cj * my_[j]};
}

dec::Point2 PolyCurve::d2(double u) const {
    const auto [i, j, t] = locate(u);
    const double s = 1.0 - t;
    // The second derivative is linear in t between the moments, so the moments are the second
    // derivatives at the knots.
    return {s * mx_[i] + t * mx_[j], s * my_[i] + t * my_[j]};
}

dec::Point2 PolyCurve::inward_normal(double u) const {
    const dec::Point2 t = tangent(u);
    // Picks the side from the stored orientation instead of testing against the interior point:
    // the left of the tangent when counter-clockwise.
    return ccw_ ? dec::Point2{-t.y, t.x} : dec::Point2{t.y, -t.x};
}

std::vector<double> PolyCurve::detect_features(double fraction) const {
    const std::size_t n = xs_.size();
    // Returns no features when fraction is not positive and finite, or when there are too few
    // knots.
    if (!(fraction > 0.0) || !std::isfinite(fraction) || n <= 2) return {};
    // Circle-equivalent radius: perimeter / 2 pi, so the threshold is the
    // wall's own scale.
    double perimeter = 0.0;
    for (std::size_t k = 0; k < n; ++k) perimeter += std::hypot(xs_[(k + 1) % n] - xs_[k], ys_[(k + 1) % n] - ys_[k]);
    const double r_eq = perimeter / (2.0 * std::numbers::pi);
    if (!(r_eq > 0.0) || !std::isfinite(r_eq)) return {};
    std::vector<double> rho(n);
    std::vector<bool> flagged(n);
    std::size_t count = 0;
    for (std::size_t k = 0; k < n; ++k) {
        rho[k] = curvature_radius(static_cast<double>(k));
        // Example: a perimeter of 2 pi gives r_eq = 1, so at fraction 0.25 knots with radius under
        // 0.25 are flagged.
        flagged[k] = rho[k] < fraction * r_eq;
        count += flagged[k];
    }
    // No flagged knots, or more than half flagged, gives no features. This also guarantees an
    // unflagged knot, so the search for the start s ends.
    if (count == 0 || 2 * count > n) return {};
    std::size_t s = 0;
    while (flagged[s]) ++s;
    // Walk once round from an unflagged knot; each run of flagged knots
    // reports its tightest knot (the first on ties).
    std::vector<double> out;
    bool in_run = false;
    std::size_t best = 0;
    // step runs up to n inclusive, and at step n the start knot is treated as unflagged, so a run
    // that ends at the wrap is still reported.
    for (std::size_t step = 0; step <= n; ++step) {
        const std::size_t k = (s + step) % n;
        if (flagged[k] && step < n) {
            if (!in_run || rho[k] < rho[best]) best = k;
            in_run = true;
        } else if (in_run) {
            out.push_back(static_cast<double>(best));
            in_run = false;
        }
    }
    // Sorted because the walk starts at s, so a run past the wrap can report a knot index smaller
    // than earlier ones.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace kestrin::mesh
