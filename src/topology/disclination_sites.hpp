#pragma once
// Line cores of a 3D field: the vertices where the density magnitude s
// peaks across the line, refined below the grid spacing, and de-duplicated.
#include <span>
#include <vector>

#include "core/fields3d.hpp"
#include "topology/disclination_records.hpp"

namespace kestrin::topology {

// s at a point in grid units by trilinear interpolation, every coordinate
// clamped to its axis (no periodic wrap; an axis of one vertex reads index 0).
double sample_trilinear(std::span<const double> s, const Grid3D& g, const Vec3& p);

// Scans the vertices in storage order. A vertex is a candidate when its s is
// finite, positive and above the threshold; it becomes a site when s peaks
// there along both normals n1 = t x e_k / |.| (e_k the axis least along t)
// and n2 = t x n1, and its core is moved by the parabolic offset along each,
// delta = (s- - s+) / (2 (s- - 2 s0 + s+)) clamped to [-1, 1]. The sites go
// through merge_coincident.
std::vector<DisclinationSite> sites_from(std::span<const double> q, std::span<const double> s, const Grid3D& g,
                                         double threshold);

// Sorts by decreasing s (stable, total order of doubles) and drops every
// site closer than dx/2 to a site kept before it.
std::vector<DisclinationSite> merge_coincident(std::vector<DisclinationSite> sites, double dx);

}  // namespace kestrin::topology
