#pragma once
// The scalar order S = 1.5 lambda_max and the biaxiality P = lambda_mid -
// lambda_min of a symmetric traceless 3x3 tensor Q (stored entries q11, q12,
// q13, q22, q23; q33 = -(q11 + q22)) in closed form, with a fixed sequence of
// operations, so that a vector of vertices is evaluated lane by lane exactly
// as one vertex on scalars.
//
// The eigenvalues are the roots of l^3 - J2 l - J3 = 0, J2 = Tr Q^2 / 2 and
// J3 = det Q. They are not taken all three from the roots' trigonometric
// form: two nearly equal roots are ill-conditioned functions of J2 and J3
// (a rounding of J3 by eps moves them apart by sqrt(eps)), which would spoil
// P of a nearly uniaxial tensor. Instead:
//
// 1. The isolated eigenvalue, the one beyond the larger of the two gaps, is
//    the root of largest magnitude and has the sign of J3. It is a simple
//    root whose distance to the others is at least half the spread, so J2
//    and J3 determine it to rounding. With r = sqrt(J2 / 3) and
//    c = |J3| / (2 r^3) in [0, 1], it is sign(J3) 2 r y, where
//    y = cos(acos(c) / 3) is the root in [sqrt(3)/2, 1] of 4 y^3 - 3 y = c:
//    a degree-5 polynomial in c gives y to 7e-7, and one step of
//    Chebyshev's method (third order) takes it to rounding.
// 2. The other two, -l/2 +- d/2, from the deflated tensor
//      D = Q + (l/2) I - 1.5 l P1,  P1 = (Q^2 + l Q + (l^2 - J2) I) / (3 l^2 - J2),
//    P1 the projector on the isolated eigenvector (the product of Q - mu
//    over the other two eigenvalues mu, normalised). D has the eigenvalues
//    0 and +-d/2, so d = sqrt(2 |D|_F^2): a sum of squares, with no
//    cancellation between the two close roots. Its entries come from
//    quantities of the size of Q, so d is right to a few roundings of |Q|
//    even when it is tiny, and 3 l^2 - J2, the product of the gaps seen from
//    l, is never small against |Q|^2.
//
// For sign(J3) >= 0 the isolated eigenvalue is the largest (S = 1.5 l,
// P = d); otherwise it is the smallest, -l' with l' = |l|, and the pair lies
// above it (S = 0.75 (l' + d), P = 1.5 l' - 0.5 d). The results agree with
// an iterative symmetric eigen-solver to about 1e-15 of the largest
// eigenvalue's magnitude, degenerate and zero tensors included.
//
// The in-range form assumes finite entries whose sum of magnitudes lies in
// [2^-300, 2^300] (so that no power up to the third over- or underflows) or
// is zero; order_sp_3d takes any entries, scaling the others by a power of
// two (exact) and giving NaN for a non-finite one.
#include <cmath>

namespace kestrin {

template <class T>
struct OrderSP {
    T s, p;
};

inline constexpr double kOrderRangeLow = 0x1p-300, kOrderRangeHigh = 0x1p300;

// Scalars in the form the vector instruction sets take (core/simd/isa.hpp).
struct ScalarLanes {
    using V = double;
    static double sqrt(double x) { return std::sqrt(x); }
};

// S and P of Q with entries `q` in range (see above); T is a double with
// Ops = ScalarLanes or a vector with Ops its instruction set.
template <class Ops, class T>
[[gnu::always_inline]] inline OrderSP<T> order_sp_in_range(const T (&q)[5]) {
    const T a = q[0], b = q[1], c = q[2], d = q[3], e = q[4];
    const T f = -(a + d);
    const T aa = a * a, bb = b * b, cc = c * c, dd = d * d, ee = e * e, ff = f * f;
    const T j2 = 0.5 * (aa + dd + ff) + (bb + cc + ee);
    const T j3 = a * (d * f - ee) - b * (b * f - c * e) + c * (b * e - c * d);
    const auto negative = j3 < T{};
    const T j3_abs = negative ? -j3 : j3;

    // y = cos(acos(c) / 3), c = |J3| / (2 r^3) clamped to 1 against rounding.
    const T r2 = j2 * (1.0 / 3.0);
    const T r = Ops::sqrt(r2);
    T cth = j3_abs / (2.0 * (r2 * r));
    cth = cth > 1.0 ? T{} + 1.0 : cth;
    // Interpolation of y(c) at the six Chebyshev nodes of [0, 1].
    T y = T{} + 0.0019473016103806922;
    y = y * cth + -0.0089664512000764158;
    y = y * cth + 0.021899627345084955;
    y = y * cth + -0.047525013932420999;
    y = y * cth + 0.16661885651503414;
    y = y * cth + 0.8660260610588334;
    // Chebyshev's method on g(y) = 4 y^3 - 3 y - c:
    //   y <- y - t - (g'' / (2 g')) t^2,  t = g / g'.
    const T y2 = y * y;
    const T inv = 1.0 / (12.0 * y2 - 3.0);
    const T t = ((4.0 * y2 - 3.0) * y - cth) * inv;
    y = y - (t + (12.0 * y * inv) * (t * t));
    const T iso_abs = 2.0 * r * y;
    const T l = negative ? -iso_abs : iso_abs;

    // Deflation: D = Q + (l/2) I - k (Q^2 + l Q + (l^2 - J2) I), k = 1.5 l / (3 l^2 - J2).
    const T l2 = l * l;
    const T k = (1.5 * l) / (3.0 * l2 - j2);
    const T m0 = l2 - j2;
    const T h = 0.5 * l;
    const T s11 = aa + bb + cc, s22 = bb + dd + ee, s33 = cc + ee + ff;
    const T s12 = a * b + b * d + c * e, s13 = a * c + b * e + c * f, s23 = b * c + d * e + e * f;
    const T d11 = (a + h) - k * ((s11 + l * a) + m0);
    const T d22 = (d + h) - k * ((s22 + l * d) + m0);
    const T d33 = (f + h) - k * ((s33 + l * f) + m0);
    const T d12 = b - k * (s12 + l * b);
    const T d13 = c - k * (s13 + l * c);
    const T d23 = e - k * (s23 + l * e);
    const T norm2 = (d11 * d11 + d22 * d22 + d33 * d33) + 2.0 * (d12 * d12 + d13 * d13 + d23 * d23);
    const T split = Ops::sqrt(2.0 * norm2);

    OrderSP<T> out{negative ? 0.75 * (iso_abs + split) : 1.5 * iso_abs, negative ? 1.5 * iso_abs - 0.5 * split : split};
    // The zero tensor: both zero (the formulas above divide 0 by 0 there).
    const auto zero = j2 == 0.0;
    out.s = zero ? T{} : out.s;
    out.p = zero ? T{} : out.p;
    return out;
}

// S and P of any entries: NaN for a non-finite one, 0 for the zero tensor,
// the others through order_sp_in_range, exactly scaled into range first
// when they are not in it.
inline OrderSP<double> order_sp_3d(const double* q) {
    double m = 0.0;
    for (int i = 0; i < 5; ++i) m += std::fabs(q[i]);
    const double in[5] = {q[0], q[1], q[2], q[3], q[4]};
    if (m >= kOrderRangeLow && m <= kOrderRangeHigh) return order_sp_in_range<ScalarLanes>(in);
    if (!std::isfinite(m)) {
        for (int i = 0; i < 5; ++i)
            if (!std::isfinite(q[i])) return {std::nan(""), std::nan("")};
    }
    if (m == 0.0) return {0.0, 0.0};
    // Finite but out of range (or a sum that overflows): scale the largest
    // entry into [0.5, 1) by a power of two and the results back.
    double big = 0.0;
    for (int i = 0; i < 5; ++i) big = std::fmax(big, std::fabs(q[i]));
    int e = 0;
    std::frexp(big, &e);
    double scaled[5];
    for (int i = 0; i < 5; ++i) scaled[i] = std::ldexp(q[i], -e);
    const OrderSP<double> r = order_sp_in_range<ScalarLanes>(scaled);
    return {std::ldexp(r.s, e), std::ldexp(r.p, e)};
}

}  // namespace kestrin
