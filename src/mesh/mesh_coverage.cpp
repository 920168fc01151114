/*
 * Measures how well the wall samples and a triangulation match the curve they came from. wall_fit
 * walks each wall side once: it integrates the arc by Gauss-Legendre about the first sample,
 * compares it with the chord, and tracks the bounding box of every point it evaluates.
 * triangle_cover sums the triangle areas and finds wall samples and wall sides that no triangle
 * uses. Both treat the samples as a closed loop whose last side returns to sample 0, and both find
 * feature samples by exact equality of parameters.
 */
#include "mesh/mesh_coverage.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace kestrin::mesh {

namespace {

// 4-point Gauss-Legendre on [-1, 1]: exact for polynomials of degree 7.
constexpr double kNode[4] = {-0.8611363115940526, -0.3399810435848563, 0.3399810435848563, 0.8611363115940526};
constexpr double kWeight[4] = {0.3478548451374538, 0.6521451548625461, 0.6521451548625461, 0.3478548451374538};

// Pieces per side: a side of parameter length du is split into
// ceil(du / (period / kPiecesPerPeriod)) pieces.
constexpr double kPiecesPerPeriod = 256.0;

// Exact equality found by binary search, so feature_params must be ascending and must hold the
// very values that appear in params.
bool is_feature(double u, std::span<const double> features) {
    return std::binary_search(features.begin(), features.end(), u);
}

}  // namespace

WallFit wall_fit(const PlaneCurve& curve, std::span<const double> params, std::span<const dec::Point2> pts,
                 std::span<const double> feature_params, const std::atomic<bool>* cancel) {
    WallFit fit;
    const std::size_t n = params.size();
    // Fewer than three samples, or spans of different lengths, give an all-zero fit with cancelled
    // false.
    if (n < 3 || pts.size() != n) return fit;
    const double period = curve.period();
    const dec::Point2 o = pts[0];
    constexpr double kInf = std::numeric_limits<double>::infinity();
    dec::Point2 lo{kInf, kInf}, hi{-kInf, -kInf};
    auto extend = [&](dec::Point2 p) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
    };
    double curve_sum = 0.0, chord_sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // The flag is read once every 4096 sides. A cancelled fit keeps the departures summed so
        // far and zero areas.
        if ((i & 4095) == 4095 && cancel && cancel->load(std::memory_order_relaxed)) {
            fit.cancelled = true;
            return fit;
        }
        const std::size_t j = (i + 1) % n;
        const double u0 = params[i];
        // The closing side runs from the last sample back to sample 0, whose parameter is lifted
        // by one period so that du stays positive.
        const double u1 = j == 0 ? params[0] + period : params[j];
        extend(pts[i]);
        // Twice the area swept from o along the arc, piece by piece.
        const double du = u1 - u0;
        // Example: with period 2 pi and du = pi, ceil(128) gives 128 pieces. A tiny du gives 1,
        // and so does a NaN, since it fails the >= test. A side longer than a period is capped at
        // 256 pieces.
        double pieces = std::ceil(du * kPiecesPerPeriod / period);
        if (!(pieces >= 1.0)) pieces = 1.0;
        if (pieces > kPiecesPerPeriod) pieces = kPiecesPerPeriod;
        const auto m = static_cast<int>(pieces);
        const double step = du / pieces;
        double arc = 0.0;
        for (int k = 0; k < m; ++k) {
            const double mid = u0 + (static_cast<double>(k) + 0.5) * step, half = 0.5 * step;
            for (int g = 0; g < 4; ++g) {
                const double u = mid + half * kNode[g];
                const dec::Point2 p = curve.point(u), d = curve.d1(u);
                extend(p);
                // cross(p - o, r'(u)) is the Green integrand about o; multiplying by half maps the
                // [-1, 1] weights onto the piece.
                arc += kWeight[g] * half * cross(p - o, d);
            }
        }
        // Twice the area swept from o along the chord.
        const double chord = cross(pts[i] - o, pts[j] - o);
        curve_sum += arc;
        chord_sum += chord;
        // The absolute value is taken per side, so bulges of opposite sign on different sides do
        // not cancel in departure.
        const double between = 0.5 * std::abs(arc - chord);
        fit.departure += between;
        if (is_feature(params[i], feature_params) || is_feature(params[j], feature_params))
            fit.feature_departure += between;
    }
    // A clockwise curve has a negative sum; its polygon, walked the same way,
    // too.
    const double sign = curve_sum < 0.0 ? -1.0 : 1.0;
    // Multiplying by the curve's sign makes curve_area positive; wall_area shares the flip, so it
    // is positive whenever the polygon winds the same way as the curve.
    fit.curve_area = 0.5 * sign * curve_sum;
    fit.wall_area = 0.5 * sign * chord_sum;
    // Includes the quadrature points as well as the samples, so the extent also reflects the curve
    // between samples.
    fit.extent = std::max(hi.x - lo.x, hi.y - lo.y);
    return fit;
}

TriangleCover triangle_cover(std::span<const dec::Point2> pts, std::span<const dec::Triangle> tris,
                             std::size_t n_boundary, std::span<const double> params,
                             std::span<const double> feature_params) {
    TriangleCover cover;
    const std::size_t nb = n_boundary;
    // used[v] marks wall samples that are a corner of some triangle; side[s] marks wall side s as
    // an edge of some triangle.
    std::vector<std::uint8_t> used(nb, 0), side(nb, 0);
    for (const dec::Triangle& t : tris) {
        const dec::Point2 a = pts[t[0]], b = pts[t[1]], c = pts[t[2]];
        // Unsigned, so the total does not depend on how the triangles wind.
        cover.area += 0.5 * std::abs(cross(b - a, c - a));
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t v = t[k], w = t[(k + 1) % 3];
            if (v < nb) used[v] = 1;
            // Wall side s runs from sample s to sample s + 1 (mod nb).
            if (v < nb && w < nb) {
                // Both directions are tested, so a triangle covers the side whatever its winding.
                if (w == (v + 1) % nb) side[v] = 1;
                if (v == (w + 1) % nb) side[w] = 1;
            }
        }
    }
    for (std::size_t i = 0; i < nb; ++i) {
        cover.uncovered_samples += used[i] == 0;
        if (side[i]) continue;
        const std::size_t j = (i + 1) % nb;
        const double len = norm(pts[j] - pts[i]);
        // Strict comparison: among sides of equal length the earliest wins, and feature_side
        // describes that winner.
        if (len > cover.longest_uncovered_side) {
            cover.longest_uncovered_side = len;
            // When params is shorter than the wall, feature_side stays false instead of reading
            // past the span.
            cover.feature_side = i < params.size() && j < params.size() &&
                                 (is_feature(params[i], feature_params) || is_feature(params[j], feature_params));
        }
    }
    return cover;
}

}  // namespace kestrin::mesh
