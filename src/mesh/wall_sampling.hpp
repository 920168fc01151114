#pragma once
// Stage 1 of the mesher: samples along the wall, spaced by the local radius
// of curvature and the distance to the features.
#include <atomic>
#include <span>
#include <vector>

#include "mesh/mesh_params.hpp"
#include "mesh/plane_curve.hpp"

namespace kestrin::mesh {

// The parameter step whose chord from point(u) is L, at most du_max.
double arc_step(const PlaneCurve& curve, double u, double L, double du_max);

// Wall spacing target: min(h_min, h_bulk) growing by (grade - 1) per unit
// distance from the nearest feature point, clamped to h_bulk.
double target_size(dec::Point2 p, std::span<const dec::Point2> feature_points, const MeshParams& params);

struct WallSamples {
    std::vector<double> params;  // curve parameters in order along the wall
    bool capped = false;         // stopped at the sample cap
    bool cancelled = false;      // stopped because the cancel flag was raised
    bool sharp = false;          // the sharp treatment: every feature is a sample
};

// The wall parameters: the sharp treatment (symmetric sectors, cusp edges
// of chord cusp_edge) for a curve with rotationally symmetric features and
// cusp_edge > 0, else the graded walk from u = 0 with its closing rule.
// Stops, with `capped` set, once `cap` samples exist; with `cancelled` set
// when `cancel` is raised (polled at every sample).
WallSamples sample_wall(const PlaneCurve& curve, const MeshParams& params, std::size_t cap,
                        const std::atomic<bool>* cancel = nullptr);

// The sizes a mesh of `curve` would have, read off `probes` points spaced
// evenly in the parameter before any sampling, so that an impossible size
// is refused at once: the wall samples, as the perimeter of the probes'
// polygon (at most the curve's length) over h_bulk, the longest chord a
// sample step takes away from the cusp edges; the interior points, as the
// area of the probes' bounding box over 0.7 h_bulk^2, the estimate the
// mesher applies to the sampled wall's box. Both can differ from the counts
// on the sampled wall by the few wall samples at the extremes, hence the
// margin the caller applies.
struct SizeEstimate {
    double wall_samples = 0.0;
    double interior_points = 0.0;
};
SizeEstimate estimate_size(const PlaneCurve& curve, const MeshParams& params, std::size_t probes = 4096);

}  // namespace kestrin::mesh
