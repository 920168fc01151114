#pragma once
// Per-vertex algebra of the stored five components (q11, q12, q13, q22, q23)
// of a symmetric traceless 3x3 tensor, written down once so that every
// kernel rounds identically.
#include <array>

namespace kestrin {

using Q5 = std::array<double, 5>;

inline constexpr double q33_of(const Q5& q) { return -(q[0] + q[3]); }

// Tr Q^2 = q11^2 + q22^2 + q33^2 + 2 (q12^2 + q13^2 + q23^2).
inline double trace_q2(const Q5& q) {
    const double q33 = q33_of(q);
    return q[0] * q[0] + q[3] * q[3] + q33 * q33 + 2.0 * (q[1] * q[1] + q[2] * q[2] + q[4] * q[4]);
}

// The full tensor, row-major.
inline std::array<double, 9> full_q(const Q5& q) { return {q[0], q[1], q[2], q[1], q[3], q[4], q[2], q[4], q33_of(q)}; }

// The stored entries (11, 12, 13, 22, 23) of a symmetric 3x3 matrix.
inline Q5 stored_of(const std::array<double, 9>& m) { return {m[0], m[1], m[2], m[4], m[5]}; }

// Cubic Landau term -3 beta (Q^2 - (Tr Q^2 / 3) I): the stored entries of
// -3 beta Q^2, the diagonal ones also + beta Tr Q^2.
inline Q5 cubic_term(const Q5& q, double beta, double trq2) {
    const double q11 = q[0], q12 = q[1], q13 = q[2], q22 = q[3], q23 = q[4], q33 = q33_of(q);
    const double s11 = q11 * q11 + q12 * q12 + q13 * q13;
    const double s12 = q11 * q12 + q12 * q22 + q13 * q23;
    const double s13 = q11 * q13 + q12 * q23 + q13 * q33;
    const double s22 = q12 * q12 + q22 * q22 + q23 * q23;
    const double s23 = q12 * q13 + q22 * q23 + q23 * q33;
    const double m = -3.0 * beta, d = beta * trq2;
    return {m * s11 + d, m * s12, m * s13, m * s22 + d, m * s23};
}

}  // namespace kestrin
