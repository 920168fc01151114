// The vector helpers (core/simd) return wide vectors by value; all of them are
// inlined into the row kernels, so the calling convention this warning is
// about never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "fd/kernels/dry_step3d.hpp"

#include <cstddef>
#include <type_traits>

#include "core/simd/dispatch.hpp"
#include "core/simd/interleave5.hpp"
#include "fd/kernels/beris_edwards3d.hpp"

// The update along a row, a vector of n consecutive vertices at a time.
//
// In the interleaved storage the neighbour sum and the update
//   Q'_m = coef Q_m + w (sum of the six neighbours)_m [+ g cub_m] [+ field_m]
// are the same operation at every stored value: the neighbours along x and y
// are the same positions of other rows, and along z the positions five values
// before and after. Only coef = 1 - 6w - g (a_eff + 2c Tr Q^2) and the cubic
// term mix the components of a vertex. So a block of n vertices (five "flat"
// vectors of n values) is loaded as it is stored, turned into component
// vectors (core/simd/interleave5.hpp) just to form Tr Q^2, coef and the cubic
// term vertex by vertex in the lanes, whose results are shuffled back to the
// flat layout (coef repeated over the five values of its vertex), and the
// update runs on the flat vectors with plain loads of the neighbour rows.
//
// Bit-identity: every value goes through the scalar formula's operations in
// the same order (Tr Q^2 and the cubic term as in core/q3d_algebra.hpp, then
// coef, the neighbour sum in the order +x, -x, +y, -y, +z, -z, and the
// additions of the cubic and field terms one after the other), no
// multiply-add is contracted, and the shuffles only move values. The first
// and last vector of a row take the z neighbours that wrap around the row
// from its other end (a shuffle of its last and first values); the last
// interior vector may overlap the one before it, recomputing a few vertices
// from the same inputs; rows shorter than one vector take the same formulas
// on scalars.

namespace kestrin::fd {
namespace {

using simd::load;
using simd::store;

// The step's coefficients as the formulas use them: base = 1 - 6w is the
// first subtraction of coef, m3b = -3 beta the cubic term's factor.
struct VertexCoeffs {
    double base, g, w, a_eff, two_c, m3b, beta;
    double field[5];
};

// coef of a vertex from its components, and with the cubic term g times its
// five stored entries; T is a double or a vector of vertices.
template <bool Cubic, class T>
[[gnu::always_inline]] inline T vertex_terms(const T (&q)[5], const VertexCoeffs& k, T (&gcub)[5]) {
    // trace_q2 of core/q3d_algebra.hpp, term for term.
    const T q33 = -(q[0] + q[3]);
    const T trq2 = q[0] * q[0] + q[3] * q[3] + q33 * q33 + 2.0 * (q[1] * q[1] + q[2] * q[2] + q[4] * q[4]);
    if constexpr (Cubic) {
        // cubic_term of core/q3d_algebra.hpp: rows of Q^2 with q33 = -(q11 + q22).
        const T q11 = q[0], q12 = q[1], q13 = q[2], q22 = q[3], q23 = q[4];
        const T s11 = q11 * q11 + q12 * q12 + q13 * q13;
        const T s12 = q11 * q12 + q12 * q22 + q13 * q23;
        const T s13 = q11 * q13 + q12 * q23 + q13 * q33;
        const T s22 = q12 * q12 + q22 * q22 + q23 * q23;
        const T s23 = q12 * q13 + q22 * q23 + q23 * q33;
        const T d = k.beta * trq2;
        gcub[0] = k.g * (k.m3b * s11 + d);
        gcub[1] = k.g * (k.m3b * s12);
        gcub[2] = k.g * (k.m3b * s13);
        gcub[3] = k.g * (k.m3b * s22 + d);
        gcub[4] = k.g * (k.m3b * s23);
    }
    return k.base - k.g * (k.a_eff + k.two_c * trq2);
}

// One vertex on scalars: `q` its old value, `ip` .. `lm` its six neighbours.
template <bool Cubic, bool Field>
[[gnu::always_inline]] inline void scalar_vertex(const double* q, const double* ip, const double* im, const double* jp,
                                                 const double* jm, const double* lp, const double* lm, double* out,
                                                 const VertexCoeffs& k) {
    const double qk[5] = {q[0], q[1], q[2], q[3], q[4]};
    double gcub[5];
    const double coef = vertex_terms<Cubic>(qk, k, gcub);
    for (std::size_t m = 0; m < 5; ++m) {
        const double nsum = ip[m] + im[m] + jp[m] + jm[m] + lp[m] + lm[m];
        double v = coef * qk[m] + k.w * nsum;
        if constexpr (Cubic) v = v + gcub[m];
        if constexpr (Field) v = v + k.field[m];
        out[m] = v;
    }
}

// f(integral_constant<0>) .. f(integral_constant<4>): the five flat vectors
// of a block, each with its own compile-time lane arithmetic.
template <class F>
[[gnu::always_inline]] inline void unrolled5(F&& f) {
    [&]<std::size_t... B>(std::index_sequence<B...>) { (f(std::integral_constant<std::size_t, B>{}), ...); }
    (std::make_index_sequence<5>{});
}

// Lanes Off .. Off + L - 1 of the concatenation (a, c).
template <std::size_t Off, class V, std::size_t... I>
[[gnu::always_inline]] inline V window(const V& a, const V& c, std::index_sequence<I...>) {
    return __builtin_shufflevector(a, c, (Off + I)...);
}

// The -z neighbours of flat vector b of a block: the values at flat
// positions f - 5 .. f - 5 + L - 1 of the row. In the block that starts the
// row (Wraps) they lie at Rel + j, Rel = b L - 5, and those before the row's
// start are read from its end (position Rel + j + 5 nz). Which lanes do is
// known at compile time: all (one load from the end), some (a window on the
// row's last L values followed by its first L) or none (one load).
template <bool Wraps, std::ptrdiff_t Rel, class V>
[[gnu::always_inline]] inline V minus_z(const double* row, std::size_t nz, std::size_t f) {
    constexpr std::ptrdiff_t L = static_cast<std::ptrdiff_t>(simd::lanes_of<V>);
    if constexpr (Wraps && Rel + L <= 0)
        return load<V>(row + 5 * nz + Rel);
    else if constexpr (Wraps && Rel < 0)
        return window<static_cast<std::size_t>(L + Rel)>(load<V>(row + 5 * nz - L), load<V>(row), simd::Lanes<V>{});
    else
        return load<V>(row + f - 5);
}

// The +z neighbours, positions f + 5 .. f + 5 + L - 1. In the block that
// ends the row (Wraps) they lie Rel + j past the row's end, Rel =
// b L + 5 - 5 L, and those at or past it are read from its start.
template <bool Wraps, std::ptrdiff_t Rel, class V>
[[gnu::always_inline]] inline V plus_z(const double* row, std::size_t nz, std::size_t f) {
    constexpr std::ptrdiff_t L = static_cast<std::ptrdiff_t>(simd::lanes_of<V>);
    if constexpr (Wraps && Rel >= 0)
        return load<V>(row + Rel);
    else if constexpr (Wraps && Rel + L > 0)
        return window<static_cast<std::size_t>(L + Rel)>(load<V>(row + 5 * nz - L), load<V>(row), simd::Lanes<V>{});
    else
        return load<V>(row + f + 5);
}

// The rows of one call and where they are.
struct RowsArgs {
    const double* old;
    double* out;
    std::size_t nx, ny, nz, row_begin, row_end;
    VertexCoeffs k;
};

template <bool Cubic, bool Field, class Isa>
[[gnu::always_inline]] inline void update_rows(const RowsArgs& args) {
    using V = typename Isa::V;
    constexpr std::size_t L = Isa::lanes;
    // A local copy: the stores through `out` cannot then be taken to change
    // the coefficients or the pointers, which stay in registers.
    const RowsArgs a = args;
    const VertexCoeffs& k = a.k;
    // The field terms at the flat positions of a block (its five values
    // repeat with every vertex, and a block holds whole vertices).
    V field_flat[5];
    if constexpr (Field) {
        double pattern[5 * L];
        for (std::size_t f = 0; f < 5 * L; ++f) pattern[f] = k.field[f % 5];
        for (std::size_t b = 0; b < 5; ++b) field_flat[b] = load<V>(pattern + b * L);
    }
    const std::size_t nx = a.nx, ny = a.ny, nz = a.nz, stride = 5 * nz;
    for (std::size_t r = a.row_begin; r < a.row_end; ++r) {
        const std::size_t i = r / ny, j = r % ny;
        const std::size_t rip = (i + 1 == nx ? 0 : i + 1) * ny + j, rim = (i == 0 ? nx - 1 : i - 1) * ny + j;
        const std::size_t rjp = i * ny + (j + 1 == ny ? 0 : j + 1), rjm = i * ny + (j == 0 ? ny - 1 : j - 1);
        const double* row = a.old + r * stride;
        const double* xp = a.old + rip * stride;
        const double* xm = a.old + rim * stride;
        const double* yp = a.old + rjp * stride;
        const double* ym = a.old + rjm * stride;
        double* o = a.out + r * stride;
        auto at = [&](std::size_t l, std::size_t lp, std::size_t lm) {
            scalar_vertex<Cubic, Field>(row + 5 * l, xp + 5 * l, xm + 5 * l, yp + 5 * l, ym + 5 * l, row + 5 * lp,
                                        row + 5 * lm, o + 5 * l, k);
        };
        if (nz < L) {
            for (std::size_t l = 0; l < nz; ++l) at(l, l + 1 == nz ? 0 : l + 1, l == 0 ? nz - 1 : l - 1);
            continue;
        }
        // Vertices l .. l + L - 1. A block starting the row (Head) takes the
        // -z neighbour of vertex 0 from the row's end, one ending it (Tail)
        // the +z neighbour of vertex nz - 1 from its start.
        auto block = [&](std::size_t l, auto head, auto tail) {
            const std::size_t f0 = 5 * l;
            V flat[5], q[5];
            for (std::size_t b = 0; b < 5; ++b) flat[b] = load<V>(row + f0 + b * L);
            simd::deinterleave5(flat, q);
            V gcub[5], gcub_flat[5], coef_flat[5];
            const V coef = vertex_terms<Cubic>(q, k, gcub);
            simd::spread5(coef, coef_flat);
            if constexpr (Cubic) simd::interleave5(gcub, gcub_flat);
            unrolled5([&](auto bc) {
                constexpr std::size_t b = bc;
                const std::size_t f = f0 + b * L;
                constexpr auto bl = static_cast<std::ptrdiff_t>(b * L);
                const V zp = plus_z<decltype(tail)::value, bl + 5 - static_cast<std::ptrdiff_t>(5 * L), V>(row, nz, f);
                const V zm = minus_z<decltype(head)::value, bl - 5, V>(row, nz, f);
                const V nsum = load<V>(xp + f) + load<V>(xm + f) + load<V>(yp + f) + load<V>(ym + f) + zp + zm;
                V v = coef_flat[b] * flat[b] + k.w * nsum;
                if constexpr (Cubic) v = v + gcub_flat[b];
                if constexpr (Field) v = v + field_flat[b];
                store(o + f, v);
            });
        };
        const std::true_type wraps;
        const std::false_type inside;
        if (nz == L) {
            block(0, wraps, wraps);
            continue;
        }
        block(0, wraps, inside);
        // The interior in whole blocks, the last one overlapping the one
        // before it when L does not divide what is left.
        std::size_t l = L;
        for (; l + L <= nz - L; l += L) block(l, inside, inside);
        if (l < nz - L) block(nz - 2 * L, inside, inside);
        block(nz - L, inside, wraps);
    }
}

// The rows for one instruction set; simd::dispatch compiles an entry point
// per set and variant (cubic term on or off, field terms on or off).
template <class Isa>
struct DryRows {
    template <bool Cubic, bool Field>
    static void run(const RowsArgs& a, std::bool_constant<Cubic>, std::bool_constant<Field>) {
        update_rows<Cubic, Field, Isa>(a);
    }
};

}  // namespace

DryCoeffs3D dry_coeffs_3d(const ActiveNematicParams3D& p, double dx, double t) {
    DryCoeffs3D c;
    c.g = p.dt * p.gamma_r;
    c.w = c.g * p.k_r / (dx * dx);
    c.a_eff = p.a_eff();
    c.two_c = 2.0 * p.c_landau;
    c.beta = p.b_landau;
    const FieldTerm3D f = field_term_3d(p, t);
    c.field_on = f.on;
    for (std::size_t m = 0; m < 5; ++m) c.field[m] = c.g * f.h[m];
    return c;
}

void dry_update_rows(const double* old, double* out, const Grid3D& g, const DryCoeffs3D& c, std::size_t row_begin,
                     std::size_t row_end) noexcept {
    if (g.empty()) return;
    const RowsArgs a{old,
                     out,
                     static_cast<std::size_t>(g.nx()),
                     static_cast<std::size_t>(g.ny()),
                     static_cast<std::size_t>(g.nz()),
                     row_begin,
                     row_end,
                     {1.0 - 6.0 * c.w,
                      c.g,
                      c.w,
                      c.a_eff,
                      c.two_c,
                      -3.0 * c.beta,
                      c.beta,
                      {c.field[0], c.field[1], c.field[2], c.field[3], c.field[4]}}};
    const bool cubic = c.beta != 0;
    if (cubic && c.field_on)
        simd::dispatch<DryRows>(a, std::true_type{}, std::true_type{});
    else if (cubic)
        simd::dispatch<DryRows>(a, std::true_type{}, std::false_type{});
    else if (c.field_on)
        simd::dispatch<DryRows>(a, std::false_type{}, std::true_type{});
    else
        simd::dispatch<DryRows>(a, std::false_type{}, std::false_type{});
}

}  // namespace kestrin::fd
