#pragma once
// Geometry of a disclination line: the Frenet frame of the line itself, and
// the curvature of the tube {s = threshold} that surrounds it.
#include <cstdint>
#include <span>
#include <vector>

#include "core/fields3d.hpp"
#include "topology/disclination_records.hpp"

namespace kestrin::topology {

struct FrenetFrame {
    std::vector<Vec3> tangents;
    std::vector<double> curvatures;
    std::vector<double> torsions;
};

// Unit tangent, curvature and torsion at every point of an ordered line.
// Up to four points: difference tangents only (curvature and torsion 0, a
// loop included). From five: a least-squares cubic in the index offset over
// a window of min(n, 7) points centred on the site, wrapping round a loop
// and clamped to the ends of an open line; its derivatives at the site give
// kappa = |r' x r''| / |r'|^3 and tau = (r' x r'') . r''' / |r' x r''|^2.
FrenetFrame frenet(std::span<const Vec3> positions, bool is_loop);

struct SurfaceCurvature {
    double mean = 0;      // H
    double gaussian = 0;  // K
};

// Mean and Gaussian curvature of the level set of s through vertex
// (i, j, l), from central differences with neighbours clamped to the box:
// H = (g.Hess.g - |g|^2 tr Hess) / (2|g|^3), K = g.adj(Hess).g / |g|^4;
// (0, 0) where |g| < 1e-30.
SurfaceCurvature level_set_curvature(std::span<const double> s, const Grid3D& g, std::uint64_t i, std::uint64_t j,
                                     std::uint64_t l);

// Averages the level-set curvature over the voxels on the surface of the
// region s > threshold (a voxel above it with a face neighbour at or below
// it, or on a face of the box) and gives each voxel to the curve of the
// nearest site within three hash cells of size 4 dx. Fills the two surface
// fields of every curve that received a voxel.
void attach_surface_curvature(std::span<DisclinationCurve> curves, std::span<const double> s, const Grid3D& g,
                              double threshold);

}  // namespace kestrin::topology
