#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/fields3d.hpp"
#include "core/parallel.hpp"
#include "core/params3d.hpp"
#include "core/q3d_algebra.hpp"
#include "core/simd/dispatch.hpp"
#include "fd/kernels/dry_step3d.hpp"
#include "fd/runs/steps3d.hpp"

namespace kestrin {
using namespace kestrin::fd;
namespace {

// The update one vertex at a time on scalars, as the step was first written:
// the reference the vectorised rows must reproduce to the bit.
template <bool Cubic, bool Field>
void reference_vertex(const double* q, const double* ip, const double* im, const double* jp, const double* jm,
                      const double* lp, const double* lm, double* out, const DryCoeffs3D& c) {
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
void reference_field(const QField3D& q, const DryCoeffs3D& c, std::vector<double>& out) {
    const std::size_t nx = q.nx(), ny = q.ny(), nz = q.nz();
    const double* v = q.data();
    out.assign(q.values().size(), 0.0);
    auto at = [&](std::size_t i, std::size_t j, std::size_t l) { return v + 5 * ((i * ny + j) * nz + l); };
    for (std::size_t i = 0; i < nx; ++i)
        for (std::size_t j = 0; j < ny; ++j)
            for (std::size_t l = 0; l < nz; ++l)
                reference_vertex<Cubic, Field>(at(i, j, l), at((i + 1) % nx, j, l), at((i + nx - 1) % nx, j, l),
                                               at(i, (j + 1) % ny, l), at(i, (j + ny - 1) % ny, l),
                                               at(i, j, (l + 1) % nz), at(i, j, (l + nz - 1) % nz),
                                               out.data() + 5 * ((i * ny + j) * nz + l), c);
}

std::vector<double> reference_step(const QField3D& q, const DryCoeffs3D& c) {
    std::vector<double> out;
    const bool cubic = c.beta != 0;
    if (cubic && c.field_on)
        reference_field<true, true>(q, c, out);
    else if (cubic)
        reference_field<true, false>(q, c, out);
    else if (c.field_on)
        reference_field<false, true>(q, c, out);
    else
        reference_field<false, false>(q, c, out);
    return out;
}

// Coefficients away from 1 and a time step large enough for every term to
// move the field visibly; the cubic term and a rotating field switched on
// and off.
ActiveNematicParams3D stiff_params(bool cubic, bool field) {
    ActiveNematicParams3D p = ActiveNematicParams3D::default_test();
    p.dt = 0.03;
    p.k_r = 1.3;
    p.gamma_r = 0.8;
    p.b_landau = cubic ? 0.7 : 0.0;
    p.chi_a = field ? 0.5 : 0.0;
    p.b0 = 1.2;
    p.omega_b = 3.0;
    return p;
}

const simd::Level kLevels[] = {simd::Level::Baseline, simd::Level::Avx2, simd::Level::Avx512};

// Runs the body with the vector dispatch capped at each set this processor
// supports, and lifts the cap afterwards.
template <class F>
void on_each_level(F&& body) {
    for (const simd::Level level : kLevels) {
        if (level > simd::supported_level()) continue;
        simd::cap_level(level);
        body(level);
    }
    simd::cap_level(simd::Level::Avx512);
}

struct Extents {
    std::uint64_t nx, ny, nz;
};

TEST(DryStep3D, VectorRowsAreBitIdenticalToTheScalarUpdateOnEverySet) {
    // nz of one and two vertices wrap onto themselves. For vectors of L = 2,
    // 4 and 8 vertices the others give rows shorter than a vector, exactly
    // one (its first and last vertex both wrap), between one and two
    // (the first and last overlap), whole numbers of them, and a remainder
    // that the last interior vector covers by overlapping the one before.
    const Extents grids[] = {{3, 4, 1},  {2, 3, 2},  {3, 2, 3},  {2, 3, 4},  {2, 3, 5},  {3, 2, 6},
                             {1, 3, 8},  {1, 3, 9},  {2, 1, 10}, {3, 3, 11}, {2, 2, 12}, {2, 2, 16},
                             {2, 2, 17}, {1, 1, 18}, {3, 2, 19}, {2, 3, 45}, {2, 1, 64}};
    for (const bool cubic : {false, true})
        for (const bool field : {false, true}) {
            const ActiveNematicParams3D p = stiff_params(cubic, field);
            const double dx = 0.7;
            const DryCoeffs3D c = dry_coeffs_3d(p, dx, 0.37);
            ASSERT_EQ(c.field_on, field);
            for (const Extents& e : grids) {
                const QField3D q = *QField3D::random_perturbation(e.nx, e.ny, e.nz, dx, 0.5, e.nx * 100 + e.nz);
                const std::vector<double> want = reference_step(q, c);
                const std::size_t rows = e.nx * e.ny;
                on_each_level([&](simd::Level level) {
                    // The whole grid in one call, and in two calls split at
                    // a row, as the threads split it.
                    for (const std::size_t split : {rows, rows / 2}) {
                        std::vector<double> got(want.size(), -1.0);
                        dry_update_rows(q.data(), got.data(), q.grid(), c, 0, split);
                        dry_update_rows(q.data(), got.data(), q.grid(), c, split, rows);
                        ASSERT_EQ(got, want) << e.nx << "x" << e.ny << "x" << e.nz << " cubic " << cubic << " field "
                                             << field << " set " << static_cast<int>(level) << " split " << split;
                    }
                });
            }
        }
}

TEST(DryStep3D, StepIsTheReferenceOnOneAndTwoThreads) {
    // Rows enough for the parallel loop to share them, nz not a multiple of
    // any vector width; the second grid's rows are long enough for the step
    // to take a plane in tiles of a few rows (the last one partial). A few
    // steps, so that the rotating field's time moves.
    const Extents grids[] = {{24, 30, 37}, {5, 13, 600}};
    for (const Extents& e : grids) {
        ActiveNematicParams3D p = stiff_params(true, true);
        p.nx = e.nx, p.ny = e.ny, p.nz = e.nz;
        const QField3D q0 = *QField3D::random_perturbation(p.nx, p.ny, p.nz, 1.0, 0.5, 11);
        std::vector<double> want = q0.values();
        for (int s = 0; s < 3; ++s) {
            const QField3D prev(q0.grid(), want);
            want = reference_step(prev, dry_coeffs_3d(p, 1.0, s * p.dt));
        }
        on_each_level([&](simd::Level level) {
            for (const std::size_t threads : {1, 2}) {
                set_parallel_threads(threads);
                QField3D q = q0;
                Cartesian3DDry step(p);
                for (int s = 0; s < 3; ++s) step.advance(q);
                EXPECT_EQ(q.values(), want) << e.nx << "x" << e.ny << "x" << e.nz << ", " << threads << " threads, set "
                                            << static_cast<int>(level);
            }
        });
        set_parallel_threads(0);
    }
}

}  // namespace
}  // namespace kestrin
