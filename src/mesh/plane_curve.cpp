#include "mesh/plane_curve.hpp"

#include <cmath>
#include <limits>
#include <numbers>

namespace kestrin::mesh {

double PlaneCurve::speed(double u) const { return norm(d1(u)); }

dec::Point2 PlaneCurve::tangent(double u) const {
    dec::Point2 v = d1(u);
    double n = norm(v);
    if (n > 1e-12) return {v.x / n, v.y / n};
    // At a cusp the derivative vanishes; the direction just past it is the
    // one the wall leaves in.
    v = d1(u + period() * 1e-6 / (2.0 * std::numbers::pi));
    n = norm(v);
    if (n > 1e-300) return {v.x / n, v.y / n};
    return {1.0, 0.0};
}

dec::Point2 PlaneCurve::inward_normal(double u) const {
    const dec::Point2 t = tangent(u);
    const dec::Point2 n{-t.y, t.x};
    return dot(interior() - point(u), n) >= 0.0 ? n : dec::Point2{-n.x, -n.y};
}

double PlaneCurve::curvature_radius(double u) const {
    const dec::Point2 r1 = d1(u), r2 = d2(u);
    const double c = std::abs(cross(r1, r2));
    if (c <= 1e-300) return std::numeric_limits<double>::infinity();
    const double s = norm(r1);
    return s * s * s / c;
}

double PlaneCurve::feature_edge_param(double edge) const {
    const auto f = features();
    if (!(edge > 0.0) || f.empty()) return 0.0;
    const double u0 = f[0];
    const double span = f.size() >= 2 ? f[1] - u0 : period();
    const dec::Point2 p0 = point(u0);
    auto chord = [&](double du) { return norm(point(u0 + du) - p0); };
    double hi = 0.45 * span;
    if (edge >= chord(hi)) return hi;
    // The chord grows with the step near a feature: bisect for chord = edge.
    double lo = 0.0;
    for (int it = 0; it < 90; ++it) {
        const double mid = (lo + hi) / 2.0;
        if (edge > chord(mid))
            lo = mid;
        else
            hi = mid;
    }
    return (lo + hi) / 2.0;
}

}  // namespace kestrin::mesh
