#include "mesh/wall_sampling.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrin::mesh {

namespace {
double chord(const PlaneCurve& c, double u, double du) { return norm(c.point(u + du) - c.point(u)); }

// Arc length allowed by the curvature: a fraction of the radius, h_bulk
// where the wall is straight.
double curvature_arc(const PlaneCurve& c, double u, const MeshParams& p) {
    const double rho = c.curvature_radius(u);
    return std::isfinite(rho) ? rho * p.boundary_frac : p.h_bulk;
}
}  // namespace

double arc_step(const PlaneCurve& curve, double u, double L, double du_max) {
    double du = std::min(L / std::max(curve.speed(u), 1e-12), du_max);
    if (!(du > 0.0)) return du_max;
    // Grow geometrically until the chord reaches L, then bisect back.
    for (int it = 0; it < 40; ++it) {
        if (du >= du_max || chord(curve, u, du) >= L) break;
        du = std::min(1.6 * du, du_max);
    }
    if (chord(curve, u, du) <= L) return du;
    double lo = 0.0, hi = du;
    for (int it = 0; it < 60; ++it) {
        const double mid = (lo + hi) / 2.0;
        if (chord(curve, u, mid) < L)
            lo = mid;
        else
            hi = mid;
    }
    return (lo + hi) / 2.0;
}

double target_size(dec::Point2 p, std::span<const dec::Point2> features, const MeshParams& params) {
    const double lo = std::min(params.h_min, params.h_bulk);
    if (features.empty()) return params.h_bulk;
    double best = std::numeric_limits<double>::infinity();
    for (const dec::Point2& f : features) best = std::min(best, lo + (params.grade - 1.0) * norm(p - f));
    return std::clamp(best, lo, params.h_bulk);
}

SizeEstimate estimate_size(const PlaneCurve& curve, const MeshParams& params, std::size_t probes) {
    SizeEstimate e;
    const double period = curve.period();
    if (!(period > 0.0) || !std::isfinite(period) || probes < 3) return e;
    const dec::Point2 first = curve.point(0.0);
    dec::Point2 prev = first, lo = first, hi = first;
    double perimeter = 0.0;
    const double count = static_cast<double>(probes);
    for (std::size_t i = 1; i <= probes; ++i) {
        const dec::Point2 p = i == probes ? first : curve.point(static_cast<double>(i) * period / count);
        perimeter += norm(p - prev);
        prev = p;
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
    }
    e.wall_samples = perimeter / params.h_bulk;
    e.interior_points = (hi.x - lo.x) * (hi.y - lo.y) / (0.7 * params.h_bulk * params.h_bulk);
    return e;
}

WallSamples sample_wall(const PlaneCurve& curve, const MeshParams& params, std::size_t cap,
                        const std::atomic<bool>* cancel) {
    WallSamples out;
    // Polled at every sample: a step costs dozens of curve evaluations (and
    // a scan of every feature), a relaxed load nothing by comparison.
    auto stop = [&] {
        if (!cancel || !cancel->load(std::memory_order_relaxed)) return false;
        out.cancelled = true;
        return true;
    };
    const double period = curve.period();
    const auto features = curve.features();
    std::vector<dec::Point2> fp;
    fp.reserve(features.size());
    for (double f : features) fp.push_back(curve.point(f));
    const auto symmetric = curve.feature_symmetric();
    const double delta = curve.feature_edge_param(params.cusp_edge);

    if (symmetric && !features.empty() && delta > 0.0) {
        // One half-sector from the first feature, then every sector as that
        // half and its mirror image, so each cusp gets two edges of chord
        // cusp_edge and the sectors are sampled alike.
        const double k = static_cast<double>(features.size());
        const double half = period / (2.0 * k);
        const double f0 = features[0];
        std::vector<double> s{0.0};
        double c = 0.0;
        if (delta < half) {
            s.push_back(delta);
            c = delta;
        }
        const double floor = std::min(params.h_bulk, params.h_min);
        while (c < half) {
            if (s.size() * features.size() * 2 >= cap) {
                out.capped = true;
                return out;
            }
            if (stop()) return out;
            const double u = f0 + c;
            const double L =
                std::max(std::min(target_size(curve.point(u), fp, params), curvature_arc(curve, u, params)), floor);
            double du = arc_step(curve, u, L, period / 16.0);
            const double r = half - c;
            // Even out the last steps so the sector does not end on a sliver.
            if (r > 1e-12 && r < 2.5 * du) du = std::min(du, r / std::max(std::round(r / du), 1.0));
            c += du;
            if (c < half - 1e-12) s.push_back(c);
        }
        const std::size_t m = s.size();
        out.sharp = true;
        out.params.reserve(features.size() * (2 * m - 1));
        for (double fi : features) {
            for (std::size_t j = 0; j < m; ++j) out.params.push_back(fi + s[j]);
            if (m > 1)
                for (std::size_t j = m - 1; j >= 1; --j) out.params.push_back(fi + period / k - s[j]);
        }
        return out;
    }

    if (!(period > 0.0) || !std::isfinite(period)) return out;
    const double floor = 0.25 * std::min(params.h_bulk, params.h_min);
    const double du_max = period / 16.0;
    auto size_at = [&](double u) {
        return std::max(std::min(target_size(curve.point(u), fp, params), curvature_arc(curve, u, params)), floor);
    };
    out.params.push_back(0.0);
    double L = size_at(0.0);
    double u = arc_step(curve, 0.0, L, du_max);
    while (u < period) {
        if (out.params.size() >= cap) {
            out.capped = true;
            return out;
        }
        if (stop()) return out;
        out.params.push_back(u);
        // The spacing grows by at most `grade` from one sample to the next.
        const double l_new = std::min(size_at(u), params.grade * L);
        u += arc_step(curve, u, l_new, du_max);
        L = l_new;
    }
    // Closing: drop trailing samples that crowd the first one.
    if (out.params.size() >= 4) {
        const dec::Point2 first = curve.point(out.params[0]);
        while (out.params.size() > 3 && norm(curve.point(out.params.back()) - first) < 0.25 * params.h_min)
            out.params.pop_back();
    }
    return out;
}

}  // namespace kestrin::mesh
