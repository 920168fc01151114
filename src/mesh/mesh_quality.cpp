/*
 * Computes the extremes of angle, edge length and area over a triangle mesh in one pass, taking
 * each angle from the law of cosines on the side lengths. It also counts obtuse triangles and
 * tracks the most negative half-cotangent among their angles.
 */
#include "mesh/mesh_quality.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace kestrin::mesh {

double triangle_area(dec::Point2 a, dec::Point2 b, dec::Point2 c) { return std::abs(cross(b - a, c - a)) / 2.0; }

MeshQuality quality(std::span<const dec::Point2> pts, std::span<const dec::Triangle> tris) {
    MeshQuality q;
    if (tris.empty()) return q;
    // Degrees per radian, 180 / pi.
    constexpr double kDeg = 57.29577951308232;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // worst starts at 0, so it stays 0 unless some angle is obtuse.
    double min_angle = kInf, max_angle = -kInf, worst = 0.0;
    q.min_edge = kInf, q.max_edge = -kInf, q.min_area = kInf;
    for (const dec::Triangle& t : tris) {
        const dec::Point2 p[3] = {pts[t[0]], pts[t[1]], pts[t[2]]};
        // side[k] is opposite corner k.
        const double side[3] = {norm(p[2] - p[1]), norm(p[0] - p[2]), norm(p[1] - p[0])};
        bool obtuse = false;
        for (int k = 0; k < 3; ++k) {
            const double a = side[k], b = side[(k + 1) % 3], c = side[(k + 2) % 3];
            q.min_edge = std::min(q.min_edge, a), q.max_edge = std::max(q.max_edge, a);
            // An angle next to a zero-length side is left out, which avoids dividing by zero; the
            // side still counts toward the edge extremes and the triangle's area toward min_area.
            if (!(b > 0.0) || !(c > 0.0)) continue;
            // a^2 = b^2 + c^2 - 2 b c cos(theta)
            const double cosv = std::clamp((b * b + c * c - a * a) / (2.0 * b * c), -1.0, 1.0);
            const double theta = std::acos(cosv);
            min_angle = std::min(min_angle, theta), max_angle = std::max(max_angle, theta);
            if (theta > std::numbers::pi / 2.0) {
                obtuse = true;
                // Half of cos/sin is the half-cotangent, which is negative for an obtuse angle.
                // Example: 120 degrees gives -0.5 * 0.5 / 0.866, about -0.289. The sine is floored
                // at 1e-300 for angles near pi.
                worst = std::min(worst, std::cos(theta) * 0.5 / std::max(std::sin(theta), 1e-300));
            }
        }
        q.obtuse += obtuse;
        q.min_area = std::min(q.min_area, triangle_area(p[0], p[1], p[2]));
    }
    // Stays infinite when every angle was skipped by the zero-side test, and is then reported as
    // 0.
    q.min_angle_deg = std::isfinite(min_angle) ? min_angle * kDeg : 0.0;
    q.max_angle_deg = std::isfinite(max_angle) ? max_angle * kDeg : 0.0;
    q.worst_cot_weight = worst;
    return q;
}

}  // namespace kestrin::mesh
