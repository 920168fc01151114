#pragma once
// Stage 1 of the mesher: samples along the wall, spaced by the local radius
// of curvature and the distance to the features.
#include <span>
#include <vector>

#include "confined/mesh_params.hpp"
#include "confined/plane_curve.hpp"

namespace kestrin {

// The parameter step whose chord from point(u) is L, at most du_max.
double arc_step(const PlaneCurve& curve, double u, double L, double du_max);

// Wall spacing target: min(h_min, h_bulk) growing by (grade - 1) per unit
// distance from the nearest feature point, clamped to h_bulk.
double target_size(Point2 p, std::span<const Point2> feature_points, const MeshParams& params);

struct WallSamples {
    std::vector<double> params;  // curve parameters in order along the wall
    bool capped = false;         // stopped at the sample cap
};

// The wall parameters: the sharp treatment (symmetric sectors, cusp edges
// of chord cusp_edge) for a curve with rotationally symmetric features and
// cusp_edge > 0, else the graded walk from u = 0 with its closing rule.
// Stops, with `capped` set, once `cap` samples exist.
WallSamples sample_wall(const PlaneCurve& curve, const MeshParams& params, std::size_t cap);

}  // namespace kestrin
