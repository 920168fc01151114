// The vector helpers (core/simd) return wide vectors by value; all of them are
// inlined into the row kernel, so the calling convention this warning is
// about never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "topology/magnitude_rows.hpp"

#include <cmath>
#include <limits>
#include <type_traits>

#include "core/simd/dispatch.hpp"
#include "core/simd/interleave5.hpp"
#include "topology/density_formula.hpp"
#include "topology/disclination_density.hpp"

// Along a row the six neighbours of n consecutive vertices are n
// consecutive vertices too: the same positions of the rows at i +- 1 and
// j +- 1, and the positions one vertex before and after in the row itself.
// A block loads each as five flat vectors, turns them into component
// vectors (core/simd/interleave5.hpp) and evaluates density_formula.hpp on
// the lanes, which rounds exactly as the scalar formula on one vertex. The
// first and last vertex of a row, whose z neighbours wrap round the row, and
// rows too short for a block go through the scalar readers; the last
// block may overlap the one before it.

namespace kestrin::topology {
namespace {

using simd::load;
using simd::store;

struct RowsArgs {
    const double* q;
    double* out;
    const Grid3D* grid;
    std::size_t row_begin, row_end;
    double two_dx, scale;
};

// The lane operations of magnitude_lanes for an instruction set: the
// transcendental step goes lane by lane through the C library, as the
// scalar reader takes it.
template <class Isa>
struct VectorMagnitudeOps {
    using V = typename Isa::V;
    [[gnu::always_inline]] static V abs(V x) { return simd::abs_lanes(x); }
    [[gnu::always_inline]] static V sqrt(V x) { return Isa::sqrt(x); }
    [[gnu::always_inline]] static V cos_third_atan2(V y, V x) {
        double ys[Isa::lanes], xs[Isa::lanes], out[Isa::lanes];
        store(ys, y);
        store(xs, x);
        for (std::size_t l = 0; l < Isa::lanes; ++l) out[l] = ScalarMagnitudeOps::cos_third_atan2(ys[l], xs[l]);
        return load<V>(out);
    }
};

template <class Isa, class V>
[[gnu::always_inline]] inline void components_at(const double* p, V (&comp)[5]) {
    constexpr std::size_t L = Isa::lanes;
    V flat[5];
    for (std::size_t b = 0; b < 5; ++b) flat[b] = load<V>(p + b * L);
    simd::deinterleave5(flat, comp);
}

template <class Isa>
struct MagnitudeRows {
    template <bool Div>
    static void run(const RowsArgs& args, std::bool_constant<Div>) {
        using V = typename Isa::V;
        constexpr std::size_t L = Isa::lanes;
        const RowsArgs a = args;
        const Grid3D& g = *a.grid;
        const std::size_t nx = g.nx(), ny = g.ny(), nz = g.nz(), stride = 5 * nz;
        for (std::size_t r = a.row_begin; r < a.row_end; ++r) {
            const std::size_t i = r / ny, j = r % ny;
            double* o = a.out + r * nz;
            auto scalar = [&](std::size_t l) { o[l] = magnitude(density_at(a.q, g, i, j, l)); };
            if (nz < L + 2) {
                for (std::size_t l = 0; l < nz; ++l) scalar(l);
                continue;
            }
            const std::size_t rip = (i + 1 == nx ? 0 : i + 1) * ny + j, rim = (i == 0 ? nx - 1 : i - 1) * ny + j;
            const std::size_t rjp = i * ny + (j + 1 == ny ? 0 : j + 1), rjm = i * ny + (j == 0 ? ny - 1 : j - 1);
            const double* row = a.q + r * stride;
            const double* neighbours[3][2] = {
                {a.q + rip * stride, a.q + rim * stride}, {a.q + rjp * stride, a.q + rjm * stride}, {row + 5, row - 5}};
            // Vertices l .. l + L - 1, all with both z neighbours inside the row.
            auto block = [&](std::size_t l) {
                V dq[3][6];
                for (int k = 0; k < 3; ++k) {
                    V plus[5], minus[5];
                    components_at<Isa>(neighbours[k][0] + 5 * l, plus);
                    components_at<Isa>(neighbours[k][1] + 5 * l, minus);
                    sym_difference<Div>(plus, minus, a.two_dx, a.scale, dq[k]);
                }
                V d[9];
                density_from(dq, d);
                const MagnitudeLanes<V> m = magnitude_lanes<VectorMagnitudeOps<Isa>>(d);
                store(o + l, m.s);
                // A non-finite entry: NaN, as the scalar reader gives it.
                const unsigned bad = Isa::outside(m.bad, 0.0, std::numeric_limits<double>::max());
                if (bad != 0) [[unlikely]] {
                    for (std::size_t lane = 0; lane < L; ++lane)
                        if (bad >> lane & 1u) o[l + lane] = std::nan("");
                }
            };
            scalar(0);
            std::size_t l = 1;
            for (; l + L <= nz - 1; l += L) block(l);
            if (l < nz - 1) block(nz - 1 - L);
            scalar(nz - 1);
        }
    }
};

}  // namespace

void magnitude_rows(const double* q, const Grid3D& g, double* out, std::size_t row_begin,
                    std::size_t row_end) noexcept {
    if (g.empty() || row_begin >= row_end) return;
    RowsArgs a{q, out, &g, row_begin, row_end, 2.0 * g.dx(), 0.0};
    // x / 2^k and x * 2^-k are the same correctly rounded number; any other
    // spacing keeps the division.
    int e = 0;
    const double mant = std::frexp(std::abs(a.two_dx), &e);
    const double inv = 1.0 / a.two_dx;
    if (mant == 0.5 && std::isfinite(inv) && inv * a.two_dx == 1.0) {
        a.scale = inv;
        simd::dispatch<MagnitudeRows>(a, std::false_type{});
    } else {
        simd::dispatch<MagnitudeRows>(a, std::true_type{});
    }
}

}  // namespace kestrin::topology
