#pragma once
// The disclination density tensor D at one vertex from the differences of Q
// across it, and its largest singular value s, written once for a double
// and for a vector of vertices (T), so that the vectorised magnitude and the
// per-vertex readers (density_at, magnitude) give the same bits.
//
// D_gi = 2 sum_a (d_k Q_ma d_l Q_na - d_l Q_ma d_k Q_na) for (g, m, n) and
// (i, k, l) cyclic, d_k Q = (Q(+k) - Q(-k)) / 2 dx, q33 = -(q11 + q22) at
// each neighbour.
//
// s is the largest singular value of D, from the largest eigenvalue of
// D^T D (magnitude_lanes below).
#include <cmath>
#include <cstddef>

namespace kestrin::topology {

// Entries of the symmetric differences in this order: 11, 12, 13, 22, 23, 33.
inline constexpr int kSym[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};

// The six distinct entries of (Q(+) - Q(-)) / 2 dx from the five stored
// components of the two neighbours, each entry as the full tensors would
// give it. `Div` divides by two_dx; otherwise `scale` is its exact
// reciprocal (a power of two, so the product is the same number).
template <bool Div, class T>
[[gnu::always_inline]] inline void sym_difference(const T (&p)[5], const T (&m)[5], double two_dx, double scale,
                                                  T (&out)[6]) {
    const T p33 = -(p[0] + p[3]), m33 = -(m[0] + m[3]);
    const T diff[6] = {p[0] - m[0], p[1] - m[1], p[2] - m[2], p[3] - m[3], p[4] - m[4], p33 - m33};
    for (int c = 0; c < 6; ++c) {
        if constexpr (Div)
            out[c] = diff[c] / two_dx;
        else
            out[c] = diff[c] * scale;
    }
}

// D (row-major, [g][i] at 3g + i) from dq[k] = d_k Q, six entries each.
template <class T>
[[gnu::always_inline]] inline void density_from(const T (&dq)[3][6], T (&d)[9]) {
    for (int g = 0; g < 3; ++g) {
        const int m = (g + 1) % 3, n = (g + 2) % 3;
        for (int i = 0; i < 3; ++i) {
            const int k = (i + 1) % 3, l = (i + 2) % 3;
            T sum = T{};
            for (int a = 0; a < 3; ++a) {
                const T term = dq[k][kSym[m][a]] * dq[l][kSym[n][a]] - dq[l][kSym[m][a]] * dq[k][kSym[n][a]];
                sum = sum + term;
            }
            d[3 * g + i] = 2.0 * sum;
        }
    }
}

// s = m sqrt(lambda_max(A)), A = (D/m)^T (D/m), m = max |D_gi|, from the
// trigonometric roots of A's characteristic cubic, operation for operation
// as Eigen's SelfAdjointEigenSolver::computeDirect takes them (the
// products' sums (p0 + p1) + p2, the trace A00 + (A11 + A22), the shift to
// the mean eigenvalue and the scaling of A - shift I to entries in [-1, 1]),
// with atan2 and cos from the C library lane by lane. So s has the bits the
// line reader has always read, whatever the instruction set. Lanes whose D
// is zero give 0; `bad` marks those with a non-finite entry, which the
// caller sets to NaN.
// The operations magnitude_lanes needs beyond arithmetic, on one double.
struct ScalarMagnitudeOps {
    static double abs(double x) { return std::fabs(x); }
    static double sqrt(double x) { return std::sqrt(x); }
    // cos(atan2(y, x) / 3), the third taken as a product with 1/3.
    static double cos_third_atan2(double y, double x) { return std::cos(std::atan2(y, x) * (1.0 / 3.0)); }
};

template <class T>
struct MagnitudeLanes {
    T s;
    T bad;  // sum |D_gi|, not finite exactly where an entry is not
};

template <class Ops, class T>
[[gnu::always_inline]] inline MagnitudeLanes<T> magnitude_lanes(const T (&d)[9]) {
    T m = T{}, d_sum = T{};
    for (int c = 0; c < 9; ++c) {
        const T v = Ops::abs(d[c]);
        m = m < v ? v : m;
        d_sum = d_sum + v;
    }
    // 0 / 1 keeps a zero D zero below; its s is selected as 0 at the end.
    const T div = m > 0.0 ? m : T{} + 1.0;
    T a[9];
    for (int c = 0; c < 9; ++c) a[c] = d[c] / div;
    // The lower triangle of A = a^T a, A_ij = sum_k a_ki a_kj.
    auto entry = [&](int i, int j) { return (a[i] * a[j] + a[3 + i] * a[3 + j]) + a[6 + i] * a[6 + j]; };
    const T a00 = entry(0, 0), a10 = entry(1, 0), a20 = entry(2, 0), a11 = entry(1, 1), a21 = entry(2, 1),
            a22 = entry(2, 2);
    const T shift = (a00 + (a11 + a22)) / 3.0;
    T m00 = a00 - shift, m11 = a11 - shift, m22 = a22 - shift, m10 = a10, m20 = a20, m21 = a21;
    T scale = T{};
    for (const T v : {m00, m10, m20, m11, m21, m22}) {
        const T av = Ops::abs(v);
        scale = scale < av ? av : scale;
    }
    const T by = scale > 0.0 ? scale : T{} + 1.0;
    m00 = m00 / by, m11 = m11 / by, m22 = m22 / by, m10 = m10 / by, m20 = m20 / by, m21 = m21 / by;
    // The cubic x^3 - c2 x^2 + c1 x - c0 and its largest root.
    const double inv3 = 1.0 / 3.0;
    const T c0 = m00 * m11 * m22 + 2.0 * m10 * m20 * m21 - m00 * m21 * m21 - m11 * m20 * m20 - m22 * m10 * m10;
    const T c1 = m00 * m11 - m10 * m10 + m00 * m22 - m20 * m20 + m11 * m22 - m21 * m21;
    const T c2 = m00 + m11 + m22;
    const T c2_over_3 = c2 * inv3;
    T a_over_3 = (c2 * c2_over_3 - c1) * inv3;
    a_over_3 = a_over_3 < 0.0 ? T{} : a_over_3;
    const T half_b = 0.5 * (c0 + c2_over_3 * (2.0 * c2_over_3 * c2_over_3 - c1));
    T q = a_over_3 * a_over_3 * a_over_3 - half_b * half_b;
    q = q < 0.0 ? T{} : q;
    const T rho = Ops::sqrt(a_over_3);
    const T cos_theta = Ops::cos_third_atan2(Ops::sqrt(q), half_b);
    const T top = (c2_over_3 + 2.0 * rho * cos_theta) * scale + shift;
    const T s = top > 0.0 ? m * Ops::sqrt(top) : T{};
    return {m > 0.0 ? s : T{}, d_sum};
}

}  // namespace kestrin::topology
