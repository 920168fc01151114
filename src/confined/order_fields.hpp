#pragma once
// Pointwise reads of the 2D tensor Q = [[q1, q2], [q2, -q1]]: the scalar
// order S = sqrt(tr Q^2) = sqrt(2 (q1^2 + q2^2)) (s / sqrt 2 for
// Q = s (n n^T - I/2)) and the angle t of the director n = (cos t, sin t),
// t = atan2(q2, q1) / 2. One formula each, read by the run's statistics, its
// run-away test and its getters.
#include <cmath>
#include <numbers>

#include <Eigen/Core>

namespace kestrin::confined {

struct QField;  // ldg_problem.hpp

inline double order_parameter(double q1, double q2) { return std::sqrt(2.0 * (q1 * q1 + q2 * q2)); }

// In [-pi/2, pi/2): atan2 / 2 lies in [-pi/2, pi/2], and the director at
// +pi/2 is the one at -pi/2, reported there (q2 = +0 with q1 < 0).
inline double director_angle(double q1, double q2) {
    const double t = std::atan2(q2, q1) / 2.0;
    return t == std::numbers::pi / 2.0 ? -t : t;
}

// Per vertex of `q`.
Eigen::VectorXd order_parameter(const QField& q);
Eigen::VectorXd director_angle(const QField& q);

}  // namespace kestrin::confined
