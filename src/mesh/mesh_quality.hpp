#pragma once
// Shape measures of a triangle mesh, from the law of cosines.
#include <cstdint>
#include <span>

#include "dec/mesh.hpp"

namespace kestrin::mesh {

struct MeshQuality {
    double min_angle_deg = 0.0, max_angle_deg = 0.0;
    std::uint64_t obtuse = 0;       // triangles with an angle above a right angle
    double worst_cot_weight = 0.0;  // most negative half-cotangent; 0 when none
    double min_edge = 0.0, max_edge = 0.0, min_area = 0.0;
    friend bool operator==(const MeshQuality&, const MeshQuality&) = default;
};

MeshQuality quality(std::span<const dec::Point2> points, std::span<const dec::Triangle> triangles);

// The triangle's unsigned area |cross| / 2 and centroid (a + b + c)/3.
double triangle_area(dec::Point2 a, dec::Point2 b, dec::Point2 c);

}  // namespace kestrin::mesh
