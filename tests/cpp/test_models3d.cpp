// Internals of the 3D models: the co-rotation's sign convention, the
// stability-bound message, the disclination floor, the reduction of curves
// to statistics, and steps that allocate nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "alloc_counter.hpp"
#include "core/noise.hpp"
#include "core/parallel.hpp"
#include "core/fields3d.hpp"
#include "core/params3d.hpp"
#include "fd/kernels/beris_edwards3d.hpp"
#include "fd/runs/snap_stats3d.hpp"
#include "fd/runs/steps3d.hpp"

namespace kestrin {
using namespace kestrin::fd;
namespace {

TEST(CoRotation3D, RigidRotationTurnsTheDirectorWithTheFlow) {
    // u = w (-y, x, 0): d_x u_y = w, d_y u_x = -w, D = 0, W_xy = w. For a
    // uniaxial Q along x, S12 = w (Q22 - Q11) = -w S and nothing else.
    const Grid3D g({6, 6, 3}, 1.0);
    const double w = 0.3, s = 0.8;
    VelocityField3D u(g);
    for (std::uint64_t i = 0; i < 6; ++i)
        for (std::uint64_t j = 0; j < 6; ++j)
            for (std::uint64_t l = 0; l < 3; ++l) {
                double* v = u.data() + 3 * g.index(i, j, l);
                v[0] = -w * static_cast<double>(j);
                v[1] = w * static_cast<double>(i);
            }
    const QField3D q = QField3D::uniform(6, 6, 3, 1.0, {2.0 * s / 3.0, 0, 0, -s / 3.0, 0});
    const QField3D out = co_rotation_3d(u, q, 0.7);
    // Away from the wrap of the linear profile the differences are exact.
    const std::size_t k = g.index(2, 3, 1);
    EXPECT_NEAR(out.at(k, 1), -w * s, 1e-15);
    for (std::size_t c : {0u, 2u, 3u, 4u}) EXPECT_NEAR(out.at(k, c), 0.0, 1e-15);
}

TEST(Params3D, StabilityBoundMessageAndNaNModulus) {
    ActiveNematicParams3D p = ActiveNematicParams3D::default_test();
    p.kappa_bar_g = 1e-3;
    // dt_max = 0.1 / (pi^6 0.1 1e-3) = 1.040e0.
    p.dt = 1.0;
    EXPECT_TRUE(p.validate());
    p.dt = 2.0;
    EXPECT_EQ(p.validate().error().display(),
              "invalid parameter: dt=2.000e0 exceeds \u03ba\u0304_G ETD stability bound dt_max=1.040e0; reduce dt or "
              "reduce |\u03ba\u0304_G|");
    p.dt = 0.01;
    p.kappa_bar_g = std::nan("");
    EXPECT_TRUE(p.validate());  // the bound is active, but dt > NaN is false
    p.kappa_bar_g = 0.0;
    p.kappa_w = -1.0;
    EXPECT_EQ(p.validate().error().display(), "invalid parameter: kappa_w must be non-negative");
}

TEST(Params3D, DisclinationFloor) {
    ActiveNematicParams3D p = ActiveNematicParams3D::default_test();
    EXPECT_NEAR(p.disclination_floor(), 0.001 / 12.0, 1e-18);  // S_eq^2 = 1/12
    p.dx = 2.0;
    EXPECT_NEAR(p.disclination_floor(), 0.001 / 48.0, 1e-18);
    p.a_landau = 0.5;  // disordered: no ordered root
    EXPECT_EQ(p.disclination_floor(), 0.0);
    p.floor_override = 0.25;
    EXPECT_EQ(p.disclination_floor(), 0.25);
}

TEST(SnapStats3D, LengthWeightedMeansOfHandMadeCurves) {
    const std::vector<CurveMeasures> curves = {{2.0, true, 1.0, 0.5, -1.0, 1.0}, {6.0, false, 3.0, 0.1, 1.0, 0.0}};
    const LineStats s = reduce_lines(curves, 0.04);
    EXPECT_EQ(s.n_disclination_lines, 2u);
    EXPECT_EQ(s.n_disclination_loops, 1u);
    EXPECT_EQ(s.total_line_length, 8.0);
    EXPECT_DOUBLE_EQ(s.mean_line_curvature, (2.0 + 18.0) / 8.0);
    EXPECT_DOUBLE_EQ(s.mean_surface_mean_curvature, (1.0 + 0.6) / 8.0);
    EXPECT_DOUBLE_EQ(s.mean_surface_gaussian_curvature, 4.0 / 8.0);
    EXPECT_DOUBLE_EQ(s.mean_cos_beta, 2.0 / 8.0);
    EXPECT_EQ(s.disclination_threshold, 0.04);
    // A zero total length leaves the means 0 (no division).
    const std::vector<CurveMeasures> points = {{0.0, false, 5.0, 5.0, 5.0, 5.0}};
    const LineStats z = reduce_lines(points, 0.0);
    EXPECT_EQ(z.n_disclination_lines, 1u);
    EXPECT_EQ(z.mean_line_curvature, 0.0);
    EXPECT_EQ(z.mean_cos_beta, 0.0);
}

TEST(SnapStats3D, SpeedsOfAFlowSkipNaNInTheMaximum) {
    const Grid3D g({2, 1, 1}, 1.0);
    VelocityField3D u(g, std::vector<double>{3.0, 4.0, 0.0, std::nan(""), 0.0, 0.0});
    const QField3D q(g);
    const SnapStats3D s = compute_snap_stats(q, {}, &u, 0.0, 1.5);
    EXPECT_EQ(s.max_speed, 5.0);
    EXPECT_TRUE(std::isnan(s.mean_speed));
    EXPECT_EQ(s.time, 1.5);
    EXPECT_EQ(compute_snap_stats(q, {}, nullptr, 0.0, 0.0).max_speed, 0.0);
}

TEST(Steps3D, NoHeapAllocationAfterTheFirstStep) {
    ActiveNematicParams3D p = ActiveNematicParams3D::default_test();
    p.nx = 8, p.ny = 6, p.nz = 4;
    p.noise_amp = 0.01;
    p.b_landau = 0.2;
    p.chi_a = 0.5;
    QField3D q = *QField3D::random_perturbation(8, 6, 4, 1.0, 0.1, 3);
    BechState3D s{q, ScalarField3D(q.grid(), 0.1), VelocityField3D(q.grid())};
    Cartesian3DDry dry(p);
    Cartesian3DBech bech(p);
    dry.advance(q);
    bech.advance(s);
    const testing::AllocationCounter allocations;
    for (int i = 0; i < 5; ++i) {
        dry.advance(q);
        bech.advance(s);
    }
    EXPECT_EQ(allocations.count(), 0);
    EXPECT_EQ(dry.counter(), 6u);
}

// The step noise is drawn in chunks on the parallel loop, each chunk skipping
// the generator words of the vertices before it: the field must be the one
// the single pass in vertex order gives, on every thread count.
TEST(Steps3D, NoiseIsTheVertexOrderStreamOnAnyThreadCount) {
    const QField3D q0 = *QField3D::random_perturbation(40, 30, 20, 1.0, 0.1, 11);
    const double amp = 0.3, dt = 0.01;
    std::vector<double> expected(q0.values().begin(), q0.values().end());
    LangevinNoise gen = LangevinNoise::per_step_seed(7, kDryNoiseStream);
    for (std::size_t k = 0; k < q0.len(); ++k) {
        const std::array<double, 5> n = gen.fill5();
        for (std::size_t c = 0; c < 5; ++c) expected[5 * k + c] += std::sqrt(dt) * amp * n[c];
    }
    for (const std::size_t threads : {1, 2, 3}) {
        set_parallel_threads(threads);
        QField3D q = q0;
        add_step_noise_3d(q, amp, dt, 7, kDryNoiseStream);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), q.values().begin())) << threads;
    }
    set_parallel_threads(0);
}

}  // namespace
}  // namespace kestrin
