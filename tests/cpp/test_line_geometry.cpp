// Geometry of disclination lines: the Frenet frame from sliding cubic fits
// and the curvature of a level set of s.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "topology/line_geometry.hpp"

namespace kestrin {
namespace {

constexpr double kPi = std::numbers::pi;

std::vector<Vec3> circle(std::size_t n, double r) {
    std::vector<Vec3> p(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double a = 2 * kPi * static_cast<double>(k) / static_cast<double>(n);
        p[k] = {r * std::cos(a), r * std::sin(a), 0.5};
    }
    return p;
}

TEST(Frenet, StraightLineHasAxialTangentsAndNoBending) {
    std::vector<Vec3> p;
    for (int k = 0; k < 9; ++k) p.push_back({0.5 * k, 0.25 * k, 1.0});
    const FrenetFrame f = frenet(p, false);
    const double inv = 1 / std::sqrt(0.5 * 0.5 + 0.25 * 0.25);
    for (std::size_t k = 0; k < p.size(); ++k) {
        EXPECT_NEAR(f.tangents[k][0], 0.5 * inv, 1e-12);
        EXPECT_NEAR(f.tangents[k][1], 0.25 * inv, 1e-12);
        EXPECT_NEAR(f.curvatures[k], 0.0, 1e-12);
        EXPECT_EQ(f.torsions[k], 0.0);
    }
}

TEST(Frenet, CircleLoopReadsInverseRadiusAndNoTorsion) {
    const double r = 6.0;
    const auto p = circle(64, r);  // the fit's truncation error: ~(2 pi / 64)^2 / 1.5
    const FrenetFrame f = frenet(p, true);
    for (std::size_t k = 0; k < p.size(); ++k) {
        EXPECT_NEAR(f.curvatures[k], 1 / r, 0.01 / r) << k;  // the wrap leaves no end effect
        EXPECT_NEAR(f.torsions[k], 0.0, 1e-9);
        // tangent along the direction of travel, perpendicular to the radius
        EXPECT_NEAR(f.tangents[k][0] * p[k][0] + f.tangents[k][1] * p[k][1], 0.0, 1e-9);
    }
}

// r(t) = (a cos t, a sin t, c t): kappa = a / (a^2 + c^2), tau = c / (a^2 + c^2),
// the sign of tau the handedness of the helix.
TEST(Frenet, HelixCurvatureAndSignedTorsion) {
    const double a = 3.0;
    for (double c : {0.8, -0.8}) {
        std::vector<Vec3> p;
        for (int k = 0; k < 60; ++k) {
            const double t = 0.1 * k;
            p.push_back({a * std::cos(t), a * std::sin(t), c * t});
        }
        const FrenetFrame f = frenet(p, false);
        const double den = a * a + c * c;
        for (std::size_t k = 0; k < p.size(); ++k) {
            // centred windows inside; the clamped windows at the ends read
            // off-centre and less accurately, but with the same sign
            const double tol = k >= 3 && k + 3 < p.size() ? 0.015 : 0.1;
            EXPECT_NEAR(f.curvatures[k], a / den, tol * a / den) << c << " " << k;
            EXPECT_NEAR(f.torsions[k], c / den, tol * std::abs(c) / den) << c << " " << k;
            EXPECT_GT(f.torsions[k] * c, 0.0);
        }
    }
}

TEST(Frenet, ShortLinesGetDifferenceTangentsOnly) {
    const std::vector<Vec3> bent = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}};
    for (std::size_t n = 2; n <= 4; ++n)
        for (bool loop : {false, true}) {
            const FrenetFrame f = frenet(std::span(bent).first(n), loop);
            ASSERT_EQ(f.tangents.size(), n);
            EXPECT_EQ(f.tangents[0], (Vec3{1, 0, 0}));
            for (std::size_t k = 0; k < n; ++k) {
                EXPECT_EQ(f.curvatures[k], 0.0);
                EXPECT_EQ(f.torsions[k], 0.0);
            }
        }
    // centred difference inside, backward at the end
    const FrenetFrame f = frenet(bent, false);
    const double h = 1 / std::sqrt(2.0);
    EXPECT_NEAR(f.tangents[1][0], h, 1e-15);
    EXPECT_NEAR(f.tangents[1][1], h, 1e-15);
    EXPECT_EQ(f.tangents[3], (Vec3{0, 0, 1}));
    EXPECT_EQ(frenet(std::span(bent).first(1), false).tangents, std::vector<Vec3>(1));
    EXPECT_TRUE(frenet({}, true).tangents.empty());
}

TEST(Frenet, CoincidentPointsGiveZeroTangentsNotNaN) {
    const std::vector<Vec3> same(3, Vec3{2, 2, 2});
    for (const Vec3& t : frenet(same, false).tangents) EXPECT_EQ(t, (Vec3{0, 0, 0}));
    const std::vector<Vec3> still(8, Vec3{1, 2, 3});
    const FrenetFrame f = frenet(still, true);
    for (std::size_t k = 0; k < still.size(); ++k) {
        EXPECT_EQ(f.tangents[k], (Vec3{0, 0, 0}));
        EXPECT_EQ(f.curvatures[k], 0.0);
        EXPECT_EQ(f.torsions[k], 0.0);
    }
}

// Loops of five and six points fit over the whole loop; a regular polygon
// keeps every site alike. A cubic over steps of 72 or 60 degrees reads the
// bending low (with six the opposite point enters the window twice, at
// offsets -3 and +3), but never flat and never beyond the circle.
TEST(Frenet, SmallLoopsAreSymmetricAndNearTheCircle) {
    const double r = 2.0;
    for (std::size_t n : {5u, 6u}) {
        const auto p = circle(n, r);
        const FrenetFrame f = frenet(p, true);
        for (std::size_t k = 0; k < n; ++k) {
            EXPECT_NEAR(f.curvatures[k], f.curvatures[0], 1e-9);
            EXPECT_GT(f.curvatures[k], 0.0);
            EXPECT_LT(f.curvatures[k], 1 / r);
            EXPECT_NEAR(f.torsions[k], 0.0, 1e-9);
        }
        // open, the same points bend less at the clamped ends but stay finite
        for (double k : frenet(p, false).curvatures) EXPECT_TRUE(std::isfinite(k));
    }
}

std::vector<double> sampled(const Grid3D& g, auto f) {
    std::vector<double> s(g.vertices());
    for (std::uint64_t i = 0; i < g.nx(); ++i)
        for (std::uint64_t j = 0; j < g.ny(); ++j)
            for (std::uint64_t l = 0; l < g.nz(); ++l)
                s[g.index(i, j, l)] = f(g.dx() * static_cast<double>(i), g.dx() * static_cast<double>(j),
                                        g.dx() * static_cast<double>(l));
    return s;
}

// Quadratic profiles make the central differences exact.
TEST(LevelSetCurvature, TubeAndSphere) {
    const Grid3D g({11, 11, 11}, 0.5);
    const double c = 2.5;  // centre at vertex 5
    const auto tube = sampled(g, [&](double x, double y, double) { return -((x - c) * (x - c) + (y - c) * (y - c)); });
    const SurfaceCurvature t = level_set_curvature(tube, g, 8, 5, 3);  // R = 1.5
    EXPECT_NEAR(t.mean, 1 / (2 * 1.5), 1e-12);
    EXPECT_NEAR(t.gaussian, 0.0, 1e-12);
    const auto ball = sampled(
        g, [&](double x, double y, double z) { return -((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c)); });
    const SurfaceCurvature b = level_set_curvature(ball, g, 7, 5, 5);  // R = 1
    EXPECT_NEAR(b.mean, 1.0, 1e-12);
    EXPECT_NEAR(b.gaussian, 1.0, 1e-12);
    // on the axis the gradient vanishes: (0, 0)
    const SurfaceCurvature axis = level_set_curvature(tube, g, 5, 5, 5);
    EXPECT_EQ(axis.mean, 0.0);
    EXPECT_EQ(axis.gaussian, 0.0);
}

// A tube s = R0 - rho round the z axis: the surface voxels of {s > 0} all go
// to the curve on the axis, the side wall reading near 1/(2 R0) (the voxels
// of the end caps, on the box faces, read the tighter rings inside and pull
// the mean up); a curve far from every surface voxel keeps 0, and a voxel
// with a vanishing gradient still counts.
TEST(AttachSurfaceCurvature, TubeAroundAStraightLine) {
    const Grid3D g({17, 17, 24}, 1.0);
    const double c = 8.0;
    const auto s = sampled(g, [&](double x, double y, double) { return 4.0 - std::hypot(x - c, y - c); });
    std::vector<DisclinationCurve> curves(2);
    for (std::uint64_t l = 0; l < 24; ++l) {
        DisclinationSite site;
        site.position = {c, c, static_cast<double>(l)};
        curves[0].sites.push_back(site);
    }
    DisclinationSite far;
    far.position = {100, 100, 100};
    curves[1].sites.push_back(far);
    attach_surface_curvature(curves, s, g, 0.0);
    EXPECT_GT(curves[0].surface_mean_curvature, 0.8 / (2 * 4.0));
    EXPECT_LT(curves[0].surface_mean_curvature, 1.6 / (2 * 4.0));
    EXPECT_NEAR(curves[0].surface_gaussian_curvature, 0.0, 0.05);
    EXPECT_EQ(curves[1].surface_mean_curvature, 0.0);
    EXPECT_EQ(curves[1].surface_gaussian_curvature, 0.0);

    // a flat field above the threshold: every voxel on the box faces counts,
    // each with (0, 0)
    const std::vector<double> flat(g.vertices(), 1.0);
    std::vector<DisclinationCurve> one(1);
    one[0].sites = curves[0].sites;
    one[0].surface_mean_curvature = 7.0;
    attach_surface_curvature(one, flat, g, 0.5);
    EXPECT_EQ(one[0].surface_mean_curvature, 0.0);
}

}  // namespace
}  // namespace kestrin
