#include "fd/kernels/dry_step3d.hpp"

#include "fd/kernels/beris_edwards3d.hpp"

namespace kestrin {
namespace {

// One vertex: `q` its old value, `ip` .. `lm` its six neighbours.
template <bool Cubic, bool Field>
[[gnu::always_inline]] inline void update_vertex(const double* q, const double* ip, const double* im, const double* jp,
                                                 const double* jm, const double* lp, const double* lm, double* out,
                                                 const DryCoeffs3D& c) {
    const Q5 qk{q[0], q[1], q[2], q[3], q[4]};
    const double trq2 = trace_q2(qk);
    const double coef = 1.0 - 6.0 * c.w - c.g * (c.a_eff + c.two_c * trq2);
    Q5 cub{};
    if constexpr (Cubic) cub = cubic_term(qk, c.beta, trq2);
    for (std::size_t m = 0; m < 5; ++m) {
        const double nsum = ip[m] + im[m] + jp[m] + jm[m] + lp[m] + lm[m];
        double v = coef * qk[m] + c.w * nsum;
        if constexpr (Cubic) v = v + c.g * cub[m];
        if constexpr (Field) v = v + c.field[m];
        out[m] = v;
    }
}

template <bool Cubic, bool Field>
void update_rows(const double* __restrict old, double* __restrict out, const Grid3D& g, const DryCoeffs3D& cref,
                 std::size_t r0, std::size_t r1) noexcept {
    // A local copy: the stores through `out` cannot then be taken to change
    // the coefficients, which stay in registers.
    const DryCoeffs3D c = cref;
    const std::size_t nx = g.nx(), ny = g.ny(), nz = g.nz(), stride = 5 * nz;
    for (std::size_t r = r0; r < r1; ++r) {
        const std::size_t i = r / ny, j = r % ny;
        const std::size_t rip = (i + 1 == nx ? 0 : i + 1) * ny + j, rim = (i == 0 ? nx - 1 : i - 1) * ny + j;
        const std::size_t rjp = i * ny + (j + 1 == ny ? 0 : j + 1), rjm = i * ny + (j == 0 ? ny - 1 : j - 1);
        const double* row = old + r * stride;
        const double* xp = old + rip * stride;
        const double* xm = old + rim * stride;
        const double* yp = old + rjp * stride;
        const double* ym = old + rjm * stride;
        double* o = out + r * stride;
        // Only the two ends of a row wrap along z; the interior runs with
        // fixed offsets of one vertex (5 values) either side.
        auto at = [&](std::size_t l, std::size_t lp, std::size_t lm) {
            update_vertex<Cubic, Field>(row + 5 * l, xp + 5 * l, xm + 5 * l, yp + 5 * l, ym + 5 * l, row + 5 * lp,
                                        row + 5 * lm, o + 5 * l, c);
        };
        at(0, nz > 1 ? 1 : 0, nz - 1);
        for (std::size_t l = 1; l + 1 < nz; ++l) at(l, l + 1, l - 1);
        if (nz > 1) at(nz - 1, 0, nz - 2);
    }
}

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
    const bool cubic = c.beta != 0;
    if (cubic && c.field_on)
        update_rows<true, true>(old, out, g, c, row_begin, row_end);
    else if (cubic)
        update_rows<true, false>(old, out, g, c, row_begin, row_end);
    else if (c.field_on)
        update_rows<false, true>(old, out, g, c, row_begin, row_end);
    else
        update_rows<false, false>(old, out, g, c, row_begin, row_end);
}

}  // namespace kestrin
