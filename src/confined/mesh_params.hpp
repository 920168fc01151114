#pragma once
// The mesher's parameters, validated by the caller.
#include <cstdint>

namespace kestrin {

struct MeshParams {
    double h_bulk = 1.0;          // element size away from features
    double h_min = 0.05;          // smallest element size
    double grade = 1.3;           // growth of element size per layer (> 1)
    double boundary_frac = 0.25;  // wall arc as a fraction of the radius of curvature
    std::uint64_t smooth_passes = 8;
    std::uint64_t seed = 0;
    double cusp_edge = 0.0;  // wall edge length at a cusp; 0 = no sharp treatment
};

}  // namespace kestrin
