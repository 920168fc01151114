// Geometry of disclination lines: the Frenet frame from sliding cubic fits
// and the curvature of a level set of s.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <tuple>
#include <vector>

#include "topology/line_geometry.hpp"

namespace kestrin {
using namespace kestrin::topology;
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

// Every surface voxel goes to the curve of the nearest site in the first ring
// of hash cells (4 dx) that holds one, ties to the first entry in the scan
// order (cell offsets x outermost, then y, then z; entries in insertion
// order). Sites on a lattice of half spacings make ties common; the
// reference below enumerates the ring's sites without any hash, and the
// averages must agree to the bit.
TEST(AttachSurfaceCurvature, VoxelsGoToTheFirstNearestSiteOfTheFirstRingWithOne) {
    const double dx = 0.5;
    const Grid3D g({20, 18, 22}, dx);
    std::uint64_t state = 12345;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    std::vector<double> s(g.vertices());
    for (double& v : s) v = next();
    const double threshold = 0.4;
    std::vector<DisclinationCurve> curves(30);
    for (std::size_t c = 0; c < curves.size(); ++c)
        for (int k = 0; k < 1 + static_cast<int>(c % 4); ++k) {
            DisclinationSite site;
            for (int a = 0; a < 3; ++a) site.position[a] = (std::floor(next() * 56.0) - 8.0) * 0.5 * dx;
            curves[c].sites.push_back(site);
        }
    struct Sum {
        double h = 0, k = 0;
        std::uint64_t count = 0;
    };
    std::vector<Sum> want(curves.size());
    const double h = 4.0 * dx;
    auto cell = [&](double v) { return static_cast<std::int64_t>(std::floor(v / h)); };
    const std::uint64_t n[3] = {g.nx(), g.ny(), g.nz()};
    std::size_t ties = 0;
    for (std::uint64_t i = 0; i < n[0]; ++i)
        for (std::uint64_t j = 0; j < n[1]; ++j)
            for (std::uint64_t l = 0; l < n[2]; ++l) {
                const std::uint64_t at[3] = {i, j, l};
                if (!(s[g.index(i, j, l)] > threshold)) continue;
                bool surface = false;
                for (int a = 0; a < 3; ++a) {
                    if (at[a] == 0 || at[a] + 1 == n[a]) surface = true;
                    for (int d : {-1, 1}) {
                        if (surface) break;
                        std::uint64_t nb[3] = {i, j, l};
                        nb[a] = d < 0 ? at[a] - 1 : at[a] + 1;
                        if (s[g.index(nb[0], nb[1], nb[2])] <= threshold) surface = true;
                    }
                }
                if (!surface) continue;
                const Vec3 p = {static_cast<double>(i) * dx, static_cast<double>(j) * dx, static_cast<double>(l) * dx};
                // (distance, ox, oy, oz, insertion rank, curve) of the first ring with a site
                std::vector<std::tuple<double, std::int64_t, std::int64_t, std::int64_t, std::size_t, std::size_t>>
                    found;
                for (std::int64_t r = 1; r <= 3 && found.empty(); ++r) {
                    std::size_t rank = 0;
                    for (std::size_t c = 0; c < curves.size(); ++c)
                        for (const DisclinationSite& site : curves[c].sites) {
                            std::int64_t o[3];
                            bool in = true;
                            for (int a = 0; a < 3; ++a) {
                                o[a] = cell(site.position[a]) - cell(p[a]);
                                in = in && std::abs(o[a]) <= r;
                            }
                            const double ddx = site.position[0] - p[0], ddy = site.position[1] - p[1],
                                         ddz = site.position[2] - p[2];
                            if (in) found.emplace_back(ddx * ddx + ddy * ddy + ddz * ddz, o[0], o[1], o[2], rank, c);
                            ++rank;
                        }
                }
                if (found.empty()) continue;
                std::sort(found.begin(), found.end());
                if (found.size() > 1 && std::get<0>(found[1]) == std::get<0>(found[0])) ++ties;
                const SurfaceCurvature hk = level_set_curvature(s, g, i, j, l);
                Sum& acc = want[std::get<5>(found[0])];
                acc.h += hk.mean;
                acc.k += hk.gaussian;
                ++acc.count;
            }
    ASSERT_GT(ties, 30u);
    attach_surface_curvature(curves, s, g, threshold);
    std::size_t filled = 0;
    for (std::size_t c = 0; c < curves.size(); ++c) {
        const double hm = want[c].count ? want[c].h / static_cast<double>(want[c].count) : 0.0;
        const double km = want[c].count ? want[c].k / static_cast<double>(want[c].count) : 0.0;
        EXPECT_EQ(curves[c].surface_mean_curvature, hm) << "curve " << c;
        EXPECT_EQ(curves[c].surface_gaussian_curvature, km) << "curve " << c;
        filled += want[c].count > 0;
    }
    EXPECT_GT(filled, 20u);
}

}  // namespace
}  // namespace kestrin
