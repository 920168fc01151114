// The mesher's checks: the areas its result check compares (the curve's by
// quadrature, the wall polygon's, and the triangles' with the wall samples
// they miss), the sizes it refuses before sampling, and its cancel points.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "mesh/confined_mesh.hpp"
#include "mesh/epitrochoid.hpp"
#include "mesh/mesh_coverage.hpp"
#include "mesh/triangulation.hpp"
#include "mesh/wall_sampling.hpp"

namespace kestrin {
using namespace kestrin::dec;
using namespace kestrin::mesh;
namespace {

constexpr double kPi = std::numbers::pi;

struct Samples {
    std::vector<double> params;
    std::vector<Point2> points;
};

Samples evenly(const PlaneCurve& c, int n) {
    Samples s;
    for (int i = 0; i < n; ++i) {
        s.params.push_back(2.0 * kPi * i / n);
        s.points.push_back(c.point(s.params.back()));
    }
    return s;
}

TEST(WallFit, CircleAreasAreExactForAnyNumberOfSides) {
    // The circle of radius 3 (q = 1, d = 1, r = 3): pi R^2 inside the curve,
    // (n / 2) R^2 sin(2 pi / n) inside the regular n-gon, and every side
    // contributes the same circular segment.
    const Epitrochoid circle(1.0, 1.0, 3.0);
    for (int n : {3, 7, 64, 1000}) {
        const Samples s = evenly(circle, n);
        const WallFit fit = wall_fit(circle, s.params, s.points, {}, nullptr);
        EXPECT_NEAR(fit.curve_area, kPi * 9.0, 1e-12 * kPi * 9.0) << n;
        const double polygon = 0.5 * n * 9.0 * std::sin(2.0 * kPi / n);
        EXPECT_NEAR(fit.wall_area, polygon, 1e-12 * polygon) << n;
        EXPECT_NEAR(fit.departure, fit.curve_area - polygon, 1e-11 * kPi * 9.0) << n;
        EXPECT_EQ(fit.feature_departure, 0.0);
        EXPECT_NEAR(fit.extent, 6.0, 0.1) << n;
    }
}

TEST(WallFit, DepartureOnFeatureSidesIsSeparated) {
    // A nephroid sampled at its two cusps and midway between them: all four
    // sides end at a cusp.
    const Epitrochoid nephroid(2.0, 1.0, 20.0);
    const auto f = nephroid.features();
    const std::vector<double> params{f[0], (f[0] + f[1]) / 2.0, f[1], f[1] + (f[0] + 2.0 * kPi - f[1]) / 2.0};
    std::vector<Point2> pts;
    for (double u : params) pts.push_back(nephroid.point(u));
    const WallFit fit = wall_fit(nephroid, params, pts, f, nullptr);
    EXPECT_GT(fit.departure, 0.1 * fit.curve_area);
    EXPECT_EQ(fit.feature_departure, fit.departure);
}

TEST(WallFit, RaisedCancelFlagStopsTheScan) {
    const Epitrochoid circle(1.0, 1.0, 3.0);
    const Samples s = evenly(circle, 10000);
    const std::atomic<bool> cancel{true};
    EXPECT_TRUE(wall_fit(circle, s.params, s.points, {}, &cancel).cancelled);
}

TEST(TriangleCover, CountsMissingSamplesAndSides) {
    // A unit square wall (four samples) and a fifth point at its centre:
    // the full fan covers it, a fan without the triangle on side 2-3 misses
    // that side, and one without sample 3's triangles misses that sample too.
    const std::vector<Point2> pts{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}};
    const std::vector<Triangle> fan{{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};
    TriangleCover full = triangle_cover(pts, fan, 4, {}, {});
    EXPECT_DOUBLE_EQ(full.area, 1.0);
    EXPECT_EQ(full.uncovered_samples, 0u);
    EXPECT_EQ(full.longest_uncovered_side, 0.0);

    const std::vector<Triangle> notch{{0, 1, 4}, {1, 2, 4}, {3, 0, 4}};
    const TriangleCover n = triangle_cover(pts, notch, 4, {}, {});
    EXPECT_DOUBLE_EQ(n.area, 0.75);
    EXPECT_EQ(n.uncovered_samples, 0u);
    EXPECT_EQ(n.longest_uncovered_side, 1.0);

    const std::vector<Triangle> lost{{0, 1, 4}, {1, 2, 4}};
    const std::vector<double> params{0.0, 1.0, 2.0, 3.0}, features{3.0};
    const TriangleCover l = triangle_cover(pts, lost, 4, params, features);
    EXPECT_EQ(l.uncovered_samples, 1u);
    EXPECT_TRUE(l.feature_side);  // sides 2-3 and 3-0 both end at the feature sample 3
}

// The mesher checks its parameters itself, so a C++ caller that skipped
// check_mesh_params gets the same refusal, with the same words, before any
// work (a NaN size would otherwise never advance along the wall).
TEST(MesherParams, RefusedBeforeAnyWorkWithTheCheckWords) {
    const CurveHandle curve = std::make_shared<const Epitrochoid>(2.0, 0.9, 20.0);
    struct Case {
        MeshParams p;
        const char* words;
    };
    MeshParams nan_bulk, inverted, steep, zero_grade;
    nan_bulk.h_bulk = std::nan("");
    inverted.h_min = 2.0;
    steep.h_min = 1e-7;
    zero_grade.grade = 0.0;
    for (const Case& c : {Case{nan_bulk, "h_bulk"}, Case{inverted, "exceeds h_bulk"}, Case{steep, "grading ratio"},
                          Case{zero_grade, "grade"}}) {
        const auto checked = check_mesh_params(c.p);
        ASSERT_FALSE(checked.has_value()) << c.words;
        const auto* refused = std::get_if<ParamsRefused>(&checked.error().variant());
        ASSERT_NE(refused, nullptr) << c.words;
        EXPECT_NE(refused->message.find(c.words), std::string::npos) << refused->message;
        MeshTimings t;
        const auto r = confined_mesh(curve, c.p, nullptr, &t);
        ASSERT_FALSE(r.has_value()) << c.words;
        EXPECT_EQ(r.error().text(), refused->message);
        EXPECT_EQ(t.wall_s, 0.0);  // no stage ran
    }
    EXPECT_TRUE(check_mesh_params(MeshParams{}).has_value());
}

TEST(MesherSizes, ImpossibleSizesAreRefusedBeforeSampling) {
    const CurveHandle curve = std::make_shared<const Epitrochoid>(2.0, 0.9, 98.0);
    for (const double h : {5e-324, 1e-5}) {
        MeshParams p;
        p.h_bulk = p.h_min = h;
        // A spacing that underflows would never advance along the curve.
        EXPECT_GT(estimate_size(*curve, p).wall_samples, 2.0 * kMaxMeshPoints) << h;
        const auto r = confined_mesh(curve, p);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(std::holds_alternative<MeshTooLarge>(r.error().variant())) << h;
    }
    // The probes are a subset of a finer even sampling, so their polygon's
    // perimeter and box can only grow with it: the estimates are lower
    // bounds, and close ones.
    MeshParams p;
    p.h_bulk = 1.5;
    const SizeEstimate e = estimate_size(*curve, p), fine = estimate_size(*curve, p, std::size_t{1} << 20);
    EXPECT_LE(e.wall_samples, fine.wall_samples);
    EXPECT_GT(e.wall_samples, 0.999 * fine.wall_samples);
    EXPECT_LE(e.interior_points, fine.interior_points);
    EXPECT_GT(e.interior_points, 0.999 * fine.interior_points);
}

TEST(MesherCancel, ARaisedFlagStopsEveryStage) {
    const std::atomic<bool> raised{true};
    const Epitrochoid curve(2.0, 0.85, 20.0);
    MeshParams p;
    const WallSamples ws = sample_wall(curve, p, kMaxMeshPoints, &raised);
    EXPECT_TRUE(ws.cancelled);
    EXPECT_LT(ws.params.size(), 2u);
    std::vector<Point2> pts;
    for (double u : sample_wall(curve, p, kMaxMeshPoints).params) pts.push_back(curve.point(u));
    // A figure of eight (the wall reversed halfway) crosses itself; raised,
    // the search gives up.
    std::vector<Point2> eight = pts;
    for (Point2& q : std::span(eight).subspan(eight.size() / 2)) q.y = -q.y;
    EXPECT_TRUE(first_self_crossing(eight).has_value());
    EXPECT_FALSE(first_self_crossing(eight, &raised).has_value());
    const WallPolygon wall(pts);
    EXPECT_FALSE(triangulate(pts, wall).empty());
    EXPECT_TRUE(triangulate(pts, wall, &raised).empty());
    const auto r = confined_mesh(std::make_shared<const Epitrochoid>(2.0, 0.85, 20.0), p, &raised);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().cancelled());
}

}  // namespace
}  // namespace kestrin
