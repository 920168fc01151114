#pragma once
// Per-vertex formulas of the 3D Beris-Edwards equation, on the stored
// components (q11, q12, q13, q22, q23). Every kernel that evaluates them (the
// field-wide functions of beris_edwards3d.hpp, the fused BECH update) calls
// these, so the floating-point operations and their order are written down
// once and every path rounds identically.
//
// T is double, or a vector of doubles whose lanes are independent vertices.
// The calling convention of a wide vector depends on the instruction set a
// function is compiled for, so these helpers are always inlined into their
// (vectorised) caller.
#include <cstddef>

#include "fd/kernels/beris_edwards3d.hpp"

namespace kestrin::fd {

// Tr Q^2 = q11^2 + q22^2 + q33^2 + 2 (q12^2 + q13^2 + q23^2), rounded as
// trace_q2 (core/q3d_algebra.hpp).
template <class T>
[[gnu::always_inline]] inline T trace_q2_of(const T (&q)[5]) {
    const T q33 = -(q[0] + q[3]);
    return q[0] * q[0] + q[3] * q[3] + q33 * q33 + 2.0 * (q[1] * q[1] + q[2] * q[2] + q[4] * q[4]);
}

// Coefficients of the molecular field
// H = K lap Q - a_eff Q - 2 c (Tr Q^2) Q - 3 b (Q^2 - (Tr Q^2 / 3) I) + fields.
struct MolecularCoeffs3D {
    double k_over_dx2, a_eff, two_c, beta;
    FieldTerm3D field;

    MolecularCoeffs3D(const ActiveNematicParams3D& p, double dx, double t)
        : k_over_dx2(p.k_r / (dx * dx)),
          a_eff(p.a_eff()),
          two_c(2.0 * p.c_landau),
          beta(p.b_landau),
          field(field_term_3d(p, t)) {}
};

// H of one vertex from its value q, the sum of its six neighbours nsum (in
// the order +x, -x, +y, -y, +z, -z) and trq2 = Tr Q^2. The cubic term is
// added only with Cubic (b != 0), the field terms only with Field (either on).
template <bool Cubic, bool Field, class T>
[[gnu::always_inline]] inline void molecular_field_at(const MolecularCoeffs3D& m, const T (&q)[5], const T (&nsum)[5],
                                                      const T& trq2, T (&h)[5]) {
    for (std::size_t c = 0; c < 5; ++c) {
        const T lap = nsum[c] - 6.0 * q[c];
        h[c] = m.k_over_dx2 * lap - m.a_eff * q[c] - m.two_c * trq2 * q[c];
    }
    if constexpr (Cubic) {
        // -3 beta Q^2, the diagonal entries also + beta Tr Q^2 (cubic_term).
        const T q11 = q[0], q12 = q[1], q13 = q[2], q22 = q[3], q23 = q[4], q33 = -(q[0] + q[3]);
        const T s11 = q11 * q11 + q12 * q12 + q13 * q13;
        const T s12 = q11 * q12 + q12 * q22 + q13 * q23;
        const T s13 = q11 * q13 + q12 * q23 + q13 * q33;
        const T s22 = q12 * q12 + q22 * q22 + q23 * q23;
        const T s23 = q12 * q13 + q22 * q23 + q23 * q33;
        const double f = -3.0 * m.beta;
        const T d = m.beta * trq2;
        h[0] = h[0] + (f * s11 + d);
        h[1] = h[1] + f * s12;
        h[2] = h[2] + f * s13;
        h[3] = h[3] + (f * s22 + d);
        h[4] = h[4] + f * s23;
    }
    if constexpr (Field)
        for (std::size_t c = 0; c < 5; ++c) h[c] = h[c] + m.field.h[c];
}

// Sum of the six neighbours of one component, in the order +x, -x, +y, -y,
// +z, -z.
template <class T>
[[gnu::always_inline]] inline T neighbour_sum_of(const T& ip, const T& im, const T& jp, const T& jm, const T& lp,
                                                 const T& lm) {
    return ip + im + jp + jm + lp + lm;
}

// Flow terms of one vertex, S - (u . grad) Q, from the flow u there and the
// central differences of u and Q before their division by 2 dx:
// du[a][b] = u_b(+a) - u_b(-a), dq[a][c] = q_c(+a) - q_c(-a).
//
// With g_ab = d_a u_b, D and W its symmetric and antisymmetric parts and
// A = lambda D + W = ((lambda + 1) g + (lambda - 1) g^T) / 2, the co-rotation
//   S = lambda (D Q + Q D) + (W Q - Q W) - 2 lambda Q Tr(Q D)
// is A Q + (A Q)^T - 2 lambda Q (Q : g), since W^T = -W and Q : D = Q : g
// for a symmetric Q. over_two_dx divides by 2 dx (or multiplies by the
// reciprocal where that is exact).
struct FlowCoeffs3D {
    double half_lambda_plus, half_lambda_minus, two_lambda;

    explicit FlowCoeffs3D(double lambda)
        : half_lambda_plus((lambda + 1.0) / 2.0), half_lambda_minus((lambda - 1.0) / 2.0), two_lambda(2.0 * lambda) {}
};

template <class T, class OverTwoDx>
[[gnu::always_inline]] inline void flow_terms_at(const FlowCoeffs3D& f, const T (&q)[5], const T (&u)[3],
                                                 const T (&du)[3][3], const T (&dq)[3][5], OverTwoDx over_two_dx,
                                                 T (&out)[5]) {
    T g[3][3];
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) g[a][b] = over_two_dx(du[a][b]);
    T A[3][3];
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) A[a][b] = f.half_lambda_plus * g[a][b] + f.half_lambda_minus * g[b][a];
    const T q11 = q[0], q12 = q[1], q13 = q[2], q22 = q[3], q23 = q[4], q33 = -(q[0] + q[3]);
    const T q_dot_g = q11 * g[0][0] + q22 * g[1][1] + q33 * g[2][2] + q12 * (g[0][1] + g[1][0]) +
                      q13 * (g[0][2] + g[2][0]) + q23 * (g[1][2] + g[2][1]);
    // The entries of P = A Q that S needs.
    const T p11 = A[0][0] * q11 + A[0][1] * q12 + A[0][2] * q13;
    const T p12 = A[0][0] * q12 + A[0][1] * q22 + A[0][2] * q23;
    const T p13 = A[0][0] * q13 + A[0][1] * q23 + A[0][2] * q33;
    const T p21 = A[1][0] * q11 + A[1][1] * q12 + A[1][2] * q13;
    const T p22 = A[1][0] * q12 + A[1][1] * q22 + A[1][2] * q23;
    const T p23 = A[1][0] * q13 + A[1][1] * q23 + A[1][2] * q33;
    const T p31 = A[2][0] * q11 + A[2][1] * q12 + A[2][2] * q13;
    const T p32 = A[2][0] * q12 + A[2][1] * q22 + A[2][2] * q23;
    const T t = f.two_lambda * q_dot_g;
    const T s[5] = {(p11 + p11) - t * q11, (p12 + p21) - t * q12, (p13 + p31) - t * q13, (p22 + p22) - t * q22,
                    (p23 + p32) - t * q23};
    // Advection (u . grad) Q_c, the three differences weighted and then divided.
    for (std::size_t c = 0; c < 5; ++c) {
        const T adv = over_two_dx(u[0] * dq[0][c] + u[1] * dq[1][c] + u[2] * dq[2][c]);
        out[c] = s[c] - adv;
    }
}

}  // namespace kestrin::fd
