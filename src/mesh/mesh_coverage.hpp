#pragma once
// How much of the region inside the wall curve a mesh covers, from three
// areas:
//   - the curve's, by Green's theorem
//       A = 1/2 closed-integral of ((x - o_x) y' - (y - o_y) x') du,
//     taken side by side between consecutive wall samples (4-point
//     Gauss-Legendre on pieces of at most period / 256, so that a side
//     spanning much of the curve is still resolved);
//   - the wall polygon's, the same sum with every arc replaced by its chord
//     (the shoelace formula about the same origin o), so that on each side
//     the difference is the signed area between the arc and its chord;
//   - the triangles'.
// The mesher refuses a result whose wall departs from the curve, or whose
// triangles depart from the wall, by more than the tolerances below.
#include <atomic>
#include <cstddef>
#include <span>

#include "dec/mesh.hpp"
#include "mesh/plane_curve.hpp"

namespace kestrin::mesh {

// Largest departure of the wall polygon from the curve, as a fraction of the
// area inside the curve (the sum over sides of |area between arc and
// chord|). A chord that follows the curvature rule (an arc of at most
// boundary_frac times the radius of curvature, and a parameter step of at
// most period / 16) cuts 1 - sin(t)/t of a circular sector of angle t: 1.0 %
// at the default boundary_frac, 2.6 % at the cap t = pi / 8. Past 5 % the
// spacing floor (h_min / 4) or the cusp edges have overridden that rule along
// much of the wall: the mesh would stand for another domain.
inline constexpr double kWallDepartureTolerance = 0.05;

// Largest relative difference between the triangles' total area and the wall
// polygon's. Rounding moves either sum by far less (each of at most 4e6 terms
// is good to a few ulps, about 1e-9 of the area after summation); what the
// tolerance admits is the triangulation itself, which is Delaunay and not
// constrained to the wall: near a tight feature a wall side can be missing,
// and the sliver between it and the triangles is lost or added. Walls that
// sample their features stay below 0.7 % (cusped curves at a few elements
// across); past 1 % whole elements along the wall are missing or outside.
inline constexpr double kTriangleMismatchTolerance = 0.01;

struct WallFit {
    double curve_area = 0.0;         // inside the curve
    double wall_area = 0.0;          // inside the wall polygon, signed like the curve's
    double departure = 0.0;          // sum over sides of |area between arc and chord|
    double feature_departure = 0.0;  // the part of `departure` on sides ending at a feature sample
    double extent = 0.0;             // larger side of the box of the curve points evaluated
    bool cancelled = false;          // the cancel flag was raised meanwhile
};

// The fit of the wall samples `pts` (= curve.point(params)) to the curve.
// `feature_params` lists the parameters of samples that sit on a feature
// (ascending; empty when the features were not sampled exactly).
WallFit wall_fit(const PlaneCurve& curve, std::span<const double> params, std::span<const dec::Point2> pts,
                 std::span<const double> feature_params, const std::atomic<bool>* cancel);

struct TriangleCover {
    double area = 0.0;                    // sum of the triangles' areas
    std::size_t uncovered_samples = 0;    // wall samples (the first n_boundary points) in no triangle
    double longest_uncovered_side = 0.0;  // longest wall side that is no triangle's edge
    bool feature_side = false;            // that side ends at a feature sample
};

TriangleCover triangle_cover(std::span<const dec::Point2> pts, std::span<const dec::Triangle> tris,
                             std::size_t n_boundary, std::span<const double> params,
                             std::span<const double> feature_params);

}  // namespace kestrin::mesh
