#pragma once
// Exact geometric predicates on double coordinates: a floating-point filter
// with a forward error bound, and an exact expansion evaluation when the
// filter cannot decide. They need strict IEEE evaluation (no contraction into
// fused multiply-adds, no fast-math), which the build sets.
#include "dec/point2.hpp"

namespace kestrin::mesh {

// Sign of the orientation determinant: +1 when a, b, c turn counter-clockwise,
// -1 clockwise, 0 collinear.
int orient2d(dec::Point2 a, dec::Point2 b, dec::Point2 c);

// Sign of the in-circle determinant: +1 when d lies inside the circle through
// a, b, c taken counter-clockwise (outside when they are clockwise), 0 on it.
int incircle(dec::Point2 a, dec::Point2 b, dec::Point2 c, dec::Point2 d);

}  // namespace kestrin::mesh
