#pragma once
// A triangulated disc built from plain geometry, for the tests of the DEC
// layer (which must not depend on the mesher above it).
//
// Inside, ring k = 1..n-1 has radius R k / n and 6k vertices at the angles
// 2 pi j / (6k), round the centre (ring 0): the hexagonal lattice bent onto
// circles. The wall, ring n at radius R, has as many vertices as ring n - 1
// and at the same angles, the way the mesher's first layer follows its wall
// samples along the inward normals. Each wall vertex then has a neighbour of
// its own inside, and the clamp system of the no-slip Stokes solver is
// regular. (Not so with 6n wall vertices, whose slopes would depend on only
// 6(n - 1) interior values, nor with the wall half a step round, where each
// interior vertex weighs its two wall neighbours alike and never sees a wall
// pattern of alternating signs.)
//
// Neighbouring rings are stitched in order of angle: each step joins the
// next vertex, of either ring, with the smaller angle. Between hexagonal
// rings k and k + 1 the angles interleave strictly in each sixth of the
// circle (t / (k + 1) < t / k < (t + 1) / (k + 1) for t < k), so the strip
// is the row of 2k + 1 nearly equilateral triangles of the lattice; the wall
// strip is a row of isosceles trapezoids (cyclic: their diagonals have a
// zero dual length), each cut in two. Every triangle is counter-clockwise.
//
// The vertices are numbered as the mesher numbers its own: the wall
// (counter-clockwise from angle 0) first, then the rings inward, the centre
// last.
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#include "core/internal_fault.hpp"
#include "dec/mesh.hpp"

namespace kestrin::testing {

using dec::Mesh;
using dec::Point2;
using dec::Triangle;

struct RingDisc {
    Mesh mesh;
    std::vector<std::size_t> wall;  // the outer ring, counter-clockwise
};

// `rings` = n >= 2: the wall has 6(n - 1) vertices, the disc 1 + 3(n - 1)(n + 2).
inline RingDisc ring_disc(double radius, std::size_t rings) {
    require(rings >= 2, "a ring disc needs two rings");
    const std::size_t n = rings;
    // The vertex count of ring k.
    auto count = [n](std::size_t k) { return k == 0 ? std::size_t{1} : 6 * (k == n ? n - 1 : k); };
    // First index of ring k: the rings outside it come first.
    auto first = [&](std::size_t k) {
        std::size_t f = 0;
        for (std::size_t m = n; m > k; --m) f += count(m);
        return f;
    };
    auto id = [&](std::size_t k, std::size_t j) { return first(k) + j % count(k); };

    std::vector<Point2> points(first(0) + 1);
    for (std::size_t k = 0; k <= n; ++k) {
        const double r = radius * static_cast<double>(k) / static_cast<double>(n);
        for (std::size_t j = 0; j < count(k); ++j) {
            const double theta = 2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(count(k));
            points[id(k, j)] = {r * std::cos(theta), r * std::sin(theta)};
        }
    }

    std::vector<Triangle> triangles;
    for (std::size_t j = 0; j < 6; ++j) triangles.push_back({id(0, 0), id(1, j), id(1, j + 1)});
    for (std::size_t k = 1; k < n; ++k) {
        // Walk both rings once round from the side (k, 0)-(k + 1, 0): step
        // the outer ring while the angle of its next vertex, (o + 1) / c_out
        // of a turn, is below the inner ring's, (i + 1) / c_in, compared in
        // integers; on a tie (a corner of the hexagon, or any step of the
        // wall strip) the inner ring goes first.
        const std::size_t ci = count(k), co = count(k + 1);
        std::size_t i = 0, o = 0;
        while (i < ci || o < co) {
            const bool outer = i == ci || (o < co && (o + 1) * ci < (i + 1) * co);
            if (outer) {
                triangles.push_back({id(k, i), id(k + 1, o), id(k + 1, o + 1)});
                ++o;
            } else {
                triangles.push_back({id(k, i), id(k + 1, o), id(k, i + 1)});
                ++i;
            }
        }
    }

    RingDisc d{Mesh::from_triangles(std::move(points), std::move(triangles)), {}};
    for (std::size_t j = 0; j < count(n); ++j) d.wall.push_back(id(n, j));
    return d;
}

}  // namespace kestrin::testing
