/*
 * Builds a Delaunay triangulation by Bowyer-Watson insertion as a test oracle. The three
 * super_triangle corners are appended after the input points. For each point in insertion_order,
 * every triangle whose circumcircle strictly holds it is removed. The sides of those triangles
 * that are not shared form the cavity's rim, and the point is fanned to each rim side.
 * keep_inside_ccw then filters the result against the wall.
 */
#pragma once
// The triangulation written literally: every point tested against every
// triangle, with the same exact predicates and the same insertion order,
// side list and removal rule. The fast one must give identical arrays.
#include <algorithm>
#include <vector>

#include "mesh/predicates.hpp"
#include "mesh/triangulation.hpp"

namespace kestrin::testing {

using namespace kestrin::dec;
using namespace kestrin::mesh;

inline std::vector<Triangle> reference_triangulate(std::span<const Point2> points, const WallPolygon& wall) {
    if (points.size() < 3) return {};
    Point2 s[3];
    // When no super triangle can be built, the result is empty.
    if (!super_triangle(points, s)) return {};
    const std::size_t n = points.size();
    std::vector<Point2> p(points.begin(), points.end());
    p.push_back(s[0]), p.push_back(s[1]), p.push_back(s[2]);
    // The super triangle's corners take indices n, n + 1 and n + 2, after every input point.
    std::vector<Triangle> tris{{n, n + 1, n + 2}};
    for (std::size_t pi : insertion_order(points)) {
        std::vector<Edge> sides;
        std::vector<std::size_t> bad;
        for (std::size_t t = 0; t < tris.size(); ++t) {
            const Point2 a = p[tris[t][0]], b = p[tris[t][1]], c = p[tris[t][2]];
            // The product's sign does not depend on how the stored triangle is wound, so zero
            // (cocircular or degenerate) keeps the triangle.
            if (incircle(a, b, c, p[pi]) * orient2d(a, b, c) <= 0) continue;
            bad.push_back(t);
            for (int k = 0; k < 3; ++k) {
                const std::size_t u = tris[t][k], v = tris[t][(k + 1) % 3];
                const Edge key{std::min(u, v), std::max(u, v)};
                auto hit = std::find(sides.begin(), sides.end(), key);
                // A side met twice lies between two removed triangles and is dropped by
                // swap-and-pop. A side met once stays on the rim.
                if (hit != sides.end()) {
                    *hit = sides.back();
                    sides.pop_back();
                } else {
                    sides.push_back(key);
                }
            }
        }
        // bad is ascending, so popping from the highest index down means tris.back() is never a
        // bad triangle still waiting for removal.
        for (std::size_t k = bad.size(); k-- > 0;) {
            tris[bad[k]] = tris.back();
            tris.pop_back();
        }
        // A rim side collinear with the point would give a zero-area triangle, so it is skipped.
        for (const Edge& e : sides)
            if (orient2d(p[e[0]], p[e[1]], p[pi]) != 0) tris.push_back({e[0], e[1], pi});
    }
    return keep_inside_ccw(points, tris, wall);
}

}  // namespace kestrin::testing
