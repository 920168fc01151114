#pragma once
// Periodic cubic splines with unit knot spacing.
#include <span>
#include <vector>

namespace kestrin::mesh {

// Moments (second derivatives at the knots) of the periodic cubic spline
// through `values`: M[i-1] + 4 M[i] + M[i+1] = 6 (v[i-1] - 2 v[i] + v[i+1]).
std::vector<double> spline_moments(std::span<const double> values);

// Tridiagonal solve with unit off-diagonals and diagonal `diagonal`.
std::vector<double> thomas(std::span<const double> diagonal, std::span<const double> rhs);

}  // namespace kestrin::mesh
