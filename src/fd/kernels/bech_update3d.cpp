// The vector helpers (core/simd and the templated formulas) return wide
// vectors by value; all of them are inlined into the passes, so the calling
// convention this warning is about never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "fd/kernels/bech_update3d.hpp"

#include <array>
#include <type_traits>

#include "core/simd/dispatch.hpp"
#include "core/stencil.hpp"
#include "fd/kernels/cahn_hilliard3d.hpp"
#include "fd/kernels/stokes3d.hpp"

// Every pass walks a row of nz vertices a vector of vertices at a time:
// blocks at l = 0, W, 2W, ... and, when W does not divide nz, a last block
// ending at the row's end (overlapping the one before, whose vertices it
// computes again to the same bits). The z neighbours of a block are the same
// arrays one vertex on and one back; at the row's two ends they wrap around,
// so the first block's lanes of z - 1 and the last block's of z + 1 are
// shifted in from the other end. A row shorter than a vector goes one
// vertex at a time. Every value is one evaluation of the templated
// per-vertex formulas, on a scalar or on a vector lane, so the bits do not
// depend on where a vertex falls.
//
// Divisions by 2 dx are multiplications by its reciprocal: the same bits
// where 2 dx is a power of two (dx = 1, as usual), and rounding-level
// differences from the field-wide functions, which divide, otherwise.

namespace kestrin::fd {
namespace {

template <class T>
inline constexpr std::size_t kLanes = sizeof(T) / sizeof(double);

template <class T>
[[gnu::always_inline]] inline T ld(const double* p) {
    if constexpr (std::is_same_v<T, double>)
        return *p;
    else
        return simd::load<T>(p);
}

template <class T>
[[gnu::always_inline]] inline void st(double* p, const T& v) {
    if constexpr (std::is_same_v<T, double>)
        *p = v;
    else
        simd::store(p, v);
}

template <class T>
[[gnu::always_inline]] inline double lane(const T& v, std::size_t w) {
    if constexpr (std::is_same_v<T, double>)
        return v;
    else
        return v[w];
}

// The first vertex of a block and of its neighbours along x and y: (i+1,
// j), (i-1, j), (i, j+1), (i, j-1); `row` is the row's first vertex, and
// the block's z neighbours wrap when it starts (first) or ends (last) the
// row. A scalar block gives its z neighbours' indices lp, lm instead.
struct Block {
    std::size_t k, ip, im, jp, jm, row, nz, lp, lm;
    bool first, last;
};

// A row's vertex offsets: the row and the rows next to it along x and y.
struct RowOffsets {
    std::size_t row, xp, xm, yp, ym, nz;

    RowOffsets(std::size_t r, std::size_t nx, std::size_t ny, std::size_t n_z) : nz(n_z) {
        const std::size_t i = r / ny, j = r % ny;
        row = r * nz;
        xp = ((i + 1 == nx ? 0 : i + 1) * ny + j) * nz;
        xm = ((i == 0 ? nx - 1 : i - 1) * ny + j) * nz;
        yp = (i * ny + (j + 1 == ny ? 0 : j + 1)) * nz;
        ym = (i * ny + (j == 0 ? ny - 1 : j - 1)) * nz;
    }
    // Vertex l alone, its z neighbours lp and lm.
    Block scalar(std::size_t l, std::size_t lp, std::size_t lm) const {
        return {row + l, xp + l, xm + l, yp + l, ym + l, row, nz, row + lp, row + lm, false, false};
    }
    // The w vertices from l on.
    Block vector(std::size_t l, std::size_t w) const {
        return {row + l, xp + l, xm + l, yp + l, ym + l, row, nz, row + l + 1, row + l - 1, l == 0, l + w == nz};
    }
};

// The first vertex of vector block b of a row of at least W vertices, as
// described above: the blocks start at 0, W, 2W, ... while they fit, and
// the last ends at the row's end.
template <std::size_t W>
[[gnu::always_inline]] inline std::size_t block_start(std::size_t b, std::size_t nz) {
    return (b + 1) * W <= nz ? b * W : nz - W;
}

template <std::size_t W>
[[gnu::always_inline]] inline std::size_t blocks_of(std::size_t nz) {
    return (nz + W - 1) / W;
}

// Vertex l of a row of nz, with its z neighbours, for a row shorter than a
// vector.
[[gnu::always_inline]] inline Block scalar_block(const RowOffsets& o, std::size_t l) {
    const std::size_t nz = o.nz;
    return o.scalar(l, l + 1 == nz ? 0 : l + 1, l == 0 ? nz - 1 : l - 1);
}

// z + 1 and z - 1 of a block's vertices in array a: the same array one
// vertex on and one back, the lane past the row's end taken from its start
// and the lane before its start from its end.
template <class V, std::size_t... I>
[[gnu::always_inline]] inline V shift_in_last(const V& v, double x, std::index_sequence<I...>) {
    return __builtin_shufflevector(v, V{} + x, (I + 1)...);
}

template <class V, std::size_t... I>
[[gnu::always_inline]] inline V shift_in_first(const V& v, double x, std::index_sequence<I...>) {
    return __builtin_shufflevector(V{} + x, v, (I == 0 ? 0 : sizeof...(I) + I - 1)...);
}

template <class T>
[[gnu::always_inline]] inline T z_plus(const double* a, const Block& b) {
    if constexpr (std::is_same_v<T, double>) {
        return a[b.lp];
    } else {
        if (!b.last) return ld<T>(a + b.k + 1);
        return shift_in_last(ld<T>(a + b.k), a[b.row], simd::Lanes<T>{});
    }
}

template <class T>
[[gnu::always_inline]] inline T z_minus(const double* a, const Block& b) {
    if constexpr (std::is_same_v<T, double>) {
        return a[b.lm];
    } else {
        if (!b.first) return ld<T>(a + b.k - 1);
        return shift_in_first(ld<T>(a + b.k), a[b.row + b.nz - 1], simd::Lanes<T>{});
    }
}

// ---- the sweep ---------------------------------------------------------------

// One block of vertices; xi, when the step has noise, points at the first
// vertex's normals in the row's buffer (component m of the vertex l on at
// xi[m * nz + l]).
template <class T, bool Cubic, bool Field>
[[gnu::always_inline]] inline void sweep_block(const BechSweep3D& f, const BechUpdateCoeffs3D& c,
                                               MultiplyByReciprocal over, const Block& b, const double* xi) {
    constexpr std::size_t W = kLanes<T>;
    T q[5], nsum[5], dq[3][5];
    for (std::size_t m = 0; m < 5; ++m) {
        const double* a = f.q[m];
        q[m] = ld<T>(a + b.k);
        const T xp = ld<T>(a + b.ip), xm = ld<T>(a + b.im), yp = ld<T>(a + b.jp), ym = ld<T>(a + b.jm),
                zp = z_plus<T>(a, b), zm = z_minus<T>(a, b);
        nsum[m] = neighbour_sum_of(xp, xm, yp, ym, zp, zm);
        dq[0][m] = xp - xm;
        dq[1][m] = yp - ym;
        dq[2][m] = zp - zm;
    }
    T u[3], du[3][3];
    for (std::size_t a = 0; a < 3; ++a) {
        const double* v = f.u[a];
        u[a] = ld<T>(v + b.k);
        du[0][a] = ld<T>(v + b.ip) - ld<T>(v + b.im);
        du[1][a] = ld<T>(v + b.jp) - ld<T>(v + b.jm);
        du[2][a] = z_plus<T>(v, b) - z_minus<T>(v, b);
    }
    T h[5], fl[5], qn[5];
    molecular_field_at<Cubic, Field>(c.molecular, q, nsum, trace_q2_of(q), h);
    flow_terms_at(c.flow, q, u, du, dq, over, fl);
    for (std::size_t m = 0; m < 5; ++m) qn[m] = q[m] + c.dt * (c.gamma * h[m] + fl[m]);
    if (xi)
        for (std::size_t m = 0; m < 5; ++m) qn[m] = qn[m] + f.noise_amp * ld<T>(xi + m * b.nz);
    for (std::size_t m = 0; m < 5; ++m) st(f.q_new[m] + b.k, qn[m]);
    double* qs = f.q_state + 5 * b.k;
    double* us = f.u_state + 3 * b.k;
    for (std::size_t w = 0; w < W; ++w) {
        for (std::size_t m = 0; m < 5; ++m) qs[5 * w + m] = lane(qn[m], w);
        for (std::size_t a = 0; a < 3; ++a) us[3 * w + a] = lane(u[a], w);
    }
    st(f.nonlinear + b.k, ch_nonlinear_3d(ld<T>(f.phi + b.k), trace_q2_of(qn), c.m, c.a, c.b, c.chi));
}

template <class Isa, bool Cubic, bool Field>
[[gnu::always_inline]] inline void sweep_rows(const BechSweep3D& fref, const Grid3D& g, const BechUpdateCoeffs3D& cref,
                                              std::size_t r0, std::size_t r1, double* noise_row) {
    using V = typename Isa::V;
    constexpr std::size_t W = Isa::lanes;
    // Local copies: the stores through the output pointers cannot then be
    // taken to change the coefficients or the pointers, which stay in
    // registers.
    const BechSweep3D f = fref;
    const BechUpdateCoeffs3D c = cref;
    const MultiplyByReciprocal over{1.0 / c.two_dx};
    const std::size_t nx = g.nx(), ny = g.ny(), nz = g.nz();
    const bool noisy = f.noise != nullptr;
    LangevinNoise gen;
    if (noisy) {
        // Three Gaussian pairs, six words, per vertex before this band.
        gen = *f.noise;
        gen.discard(6 * r0 * nz);
    }
    for (std::size_t r = r0; r < r1; ++r) {
        if (noisy) {
            // The row's normals, drawn in vertex order, by component.
            for (std::size_t l = 0; l < nz; ++l) {
                const std::array<double, 5> n = gen.fill5();
                for (std::size_t m = 0; m < 5; ++m) noise_row[m * nz + l] = n[m];
            }
        }
        const double* xi = noisy ? noise_row : nullptr;
        const RowOffsets o(r, nx, ny, nz);
        if (nz < W) {
            for (std::size_t l = 0; l < nz; ++l)
                sweep_block<double, Cubic, Field>(f, c, over, scalar_block(o, l), xi ? xi + l : nullptr);
            continue;
        }
        for (std::size_t b = 0; b < blocks_of<W>(nz); ++b) {
            const std::size_t l = block_start<W>(b, nz);
            sweep_block<V, Cubic, Field>(f, c, over, o.vector(l, W), xi ? xi + l : nullptr);
        }
    }
}

template <class Isa>
struct SweepKernel {
    template <bool Cubic, bool Field>
    static void run(const BechSweep3D& f, const Grid3D& g, const BechUpdateCoeffs3D& c, std::size_t r0, std::size_t r1,
                    double* noise_row, std::bool_constant<Cubic>, std::bool_constant<Field>) {
        sweep_rows<Isa, Cubic, Field>(f, g, c, r0, r1, noise_row);
    }
};

// ---- the force -----------------------------------------------------------------

// Row a of Q: the components differenced along x and y, and along z (-1:
// Q33 = -(q11 + q22)).
constexpr std::size_t kForceX[3] = {0, 1, 2}, kForceY[3] = {1, 3, 4};
constexpr int kForceZ[3] = {2, 4, -1};

template <class T, bool Q33>
[[gnu::always_inline]] inline void force_block(const std::array<const double*, 5>& q, const double* x, const double* y,
                                               const double* z, double zeta, MultiplyByReciprocal over, const Block& b,
                                               double* f) {
    T dz;
    if constexpr (Q33) {
        const T p = -(z_plus<T>(q[0], b) + z_plus<T>(q[3], b)), m = -(z_minus<T>(q[0], b) + z_minus<T>(q[3], b));
        dz = p - m;
    } else {
        dz = z_plus<T>(z, b) - z_minus<T>(z, b);
    }
    st(f + b.k, active_force_at(zeta, ld<T>(x + b.ip) - ld<T>(x + b.im), ld<T>(y + b.jp) - ld<T>(y + b.jm), dz, over));
}

template <class Isa>
struct ForceKernel {
    template <bool Q33>
    static void run(const std::array<const double*, 5>& q, const Grid3D& g, double zeta, std::size_t a, double* f,
                    std::bool_constant<Q33>) {
        using V = typename Isa::V;
        constexpr std::size_t W = Isa::lanes;
        const MultiplyByReciprocal over{1.0 / (2.0 * g.dx())};
        const double* x = q[kForceX[a]];
        const double* y = q[kForceY[a]];
        const double* z = Q33 ? nullptr : q[static_cast<std::size_t>(kForceZ[a])];
        const std::size_t nx = g.nx(), ny = g.ny(), nz = g.nz();
        for (std::size_t r = 0; r < nx * ny; ++r) {
            const RowOffsets o(r, nx, ny, nz);
            if (nz < W) {
                for (std::size_t l = 0; l < nz; ++l)
                    force_block<double, Q33>(q, x, y, z, zeta, over, scalar_block(o, l), f);
                continue;
            }
            for (std::size_t b = 0; b < blocks_of<W>(nz); ++b)
                force_block<V, Q33>(q, x, y, z, zeta, over, o.vector(block_start<W>(b, nz), W), f);
        }
    }
};

}  // namespace

void bech_sweep_rows(const BechSweep3D& f, const Grid3D& g, const BechUpdateCoeffs3D& c, std::size_t row_begin,
                     std::size_t row_end, double* noise_row) noexcept {
    if (g.empty() || row_begin >= row_end) return;
    const bool cubic = c.molecular.beta != 0, field = c.molecular.field.on;
    if (cubic && field)
        simd::dispatch<SweepKernel>(f, g, c, row_begin, row_end, noise_row, std::true_type{}, std::true_type{});
    else if (cubic)
        simd::dispatch<SweepKernel>(f, g, c, row_begin, row_end, noise_row, std::true_type{}, std::false_type{});
    else if (field)
        simd::dispatch<SweepKernel>(f, g, c, row_begin, row_end, noise_row, std::false_type{}, std::true_type{});
    else
        simd::dispatch<SweepKernel>(f, g, c, row_begin, row_end, noise_row, std::false_type{}, std::false_type{});
}

void bech_force_component(const std::array<const double*, 5>& q, const Grid3D& g, double zeta, std::size_t a,
                          double* f) noexcept {
    if (g.empty()) return;
    if (kForceZ[a] < 0)
        simd::dispatch<ForceKernel>(q, g, zeta, a, f, std::true_type{});
    else
        simd::dispatch<ForceKernel>(q, g, zeta, a, f, std::false_type{});
}

void split_components_rows(const double* q, const std::array<double*, 5>& out, std::size_t nz, std::size_t row_begin,
                           std::size_t row_end) noexcept {
    for (std::size_t k = row_begin * nz; k < row_end * nz; ++k)
        for (std::size_t m = 0; m < 5; ++m) out[m][k] = q[5 * k + m];
}

}  // namespace kestrin::fd
