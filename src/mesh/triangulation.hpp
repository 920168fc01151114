#pragma once
// Bowyer-Watson Delaunay triangulation of a point set, kept to the inside of
// the wall polygon. The order in which triangles are created, removed and
// appended fixes the triangle order (and so the mesh's edge numbering):
//   - points are inserted in a serpentine sweep of horizontal rows;
//   - the triangles whose circumcircle strictly contains the new point p are
//     read in index order; each side goes into a list as (min, max), a side
//     seen twice leaving it (the last entry moved into its place);
//   - those triangles are removed highest index first, each replaced by the
//     last triangle;
//   - (a, b, p) is appended for each listed side, in list order, unless
//     collinear.
// The in-circle and orientation decisions are exact.
#include <atomic>
#include <cstddef>
#include <span>
#include <vector>

#include "dec/mesh.hpp"
#include "mesh/wall_polygon.hpp"

namespace kestrin::mesh {

// Insertion order: stable sort by row floor((y - ymin)/cell), cell =
// max(D / max(sqrt n, 1) / 1.5, 1e-9); x ascending on even rows, descending
// on odd ones.
std::vector<std::size_t> insertion_order(std::span<const dec::Point2> points);

// The super triangle around the points' box, or false when it is
// degenerate in double precision (collinear corners, or a point not strictly
// inside it).
bool super_triangle(std::span<const dec::Point2> points, dec::Point2 (&corners)[3]);

// Drops triangles with a super vertex (index >= n_points) and those whose
// centroid (a + b + c)/3 is outside the wall; turns the rest counter-clockwise.
std::vector<dec::Triangle> keep_inside_ccw(std::span<const dec::Point2> points, std::span<const dec::Triangle> raw,
                                           const WallPolygon& wall);

// The triangulation; empty for fewer than 3 points or a degenerate super
// triangle, and when `cancel` is raised (checked before every insertion and
// every 4096 triangles of a locating scan).
std::vector<dec::Triangle> triangulate(std::span<const dec::Point2> points, const WallPolygon& wall,
                                       const std::atomic<bool>* cancel = nullptr);

}  // namespace kestrin::mesh
