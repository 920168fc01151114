#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "mesh/predicates.hpp"
#include "mesh/triangulation.hpp"
#include "reference_triangulation.hpp"

namespace kestrin {
using namespace kestrin::dec;
using namespace kestrin::mesh;
namespace {

// A square wall around everything, so only the super triangle's fan is cut.
WallPolygon box_wall(std::span<const Point2> pts) {
    double lo = 1e300, hi = -1e300;
    for (const Point2& p : pts) lo = std::min({lo, p.x, p.y}), hi = std::max({hi, p.x, p.y});
    const double m = (hi - lo) + 1.0;
    return WallPolygon({{lo - m, lo - m}, {hi + m, lo - m}, {hi + m, hi + m}, {lo - m, hi + m}});
}

std::vector<Point2> random_points(std::size_t n, unsigned seed, double scale = 1.0) {
    std::mt19937_64 g(seed);
    std::uniform_real_distribution<double> u(0.0, scale);
    std::vector<Point2> p(n);
    for (auto& q : p) q = {u(g), u(g)};
    return p;
}

std::vector<Point2> grid_points(int n, double step) {
    std::vector<Point2> p;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) p.push_back({i * step, j * step});
    return p;
}

// Points on a circle (every four of them cocircular) plus its centre.
std::vector<Point2> circle_points(int n, double r) {
    std::vector<Point2> p{{0.0, 0.0}};
    for (int i = 0; i < n; ++i) {
        const double t = 2.0 * std::numbers::pi * i / n;
        p.push_back({r * std::cos(t), r * std::sin(t)});
    }
    return p;
}

struct Case {
    const char* name;
    std::vector<Point2> points;
};

std::vector<Case> cases() {
    std::vector<Case> c;
    c.push_back({"random", random_points(400, 1)});
    c.push_back({"grid", grid_points(15, 0.1)});
    c.push_back({"circle", circle_points(96, 3.0)});
    auto row = grid_points(1, 1.0);
    for (int i = 0; i < 30; ++i) row.push_back({i * 0.5, 2.0}), row.push_back({i * 0.5, -1.0});
    c.push_back({"collinear rows", row});
    auto dup = random_points(120, 2);
    for (int i = 0; i < 40; ++i) dup.push_back(dup[static_cast<std::size_t>(i * 3)]);
    c.push_back({"duplicates", dup});
    auto mixed = random_points(100, 3, 1e-6);
    for (auto& q : random_points(100, 4, 1e3)) mixed.push_back(q);
    c.push_back({"mixed scales", mixed});
    c.push_back({"far from origin", [] {
                     auto p = random_points(150, 5);
                     for (auto& q : p) q = {q.x + 1e7, q.y - 3e6};
                     return p;
                 }()});
    return c;
}

TEST(Triangulation, FastInsertionGivesTheLiteralAlgorithmsArrays) {
    for (const Case& c : cases()) {
        const WallPolygon wall = box_wall(c.points);
        const auto fast = triangulate(c.points, wall);
        const auto slow = testing::reference_triangulate(c.points, wall);
        EXPECT_EQ(fast, slow) << c.name;
        EXPECT_FALSE(fast.empty()) << c.name;
    }
}

TEST(Triangulation, EveryCircumcircleIsEmptyAndEveryTriangleCounterClockwise) {
    for (const Case& c : cases()) {
        const auto tris = triangulate(c.points, box_wall(c.points));
        for (const Triangle& t : tris) {
            const Point2 a = c.points[t[0]], b = c.points[t[1]], cc = c.points[t[2]];
            ASSERT_GT(orient2d(a, b, cc), 0) << c.name;
            for (const Point2& q : c.points) ASSERT_LE(incircle(a, b, cc, q), 0) << c.name;
        }
    }
}

TEST(Triangulation, TinyClusterFarAwayIsEmptyRatherThanAFault) {
    // Spread over less than an ulp of their position: the super triangle's
    // corners, 20 D = 2e-11 either side of the centre, coincide.
    std::vector<Point2> p{{1e9, 1e9}, {1e9, 1e9}, {1e9, 1e9}};
    EXPECT_TRUE(triangulate(p, box_wall(p)).empty());
}

TEST(Predicates, DecideNearDegenerateCasesExactly) {
    // b slightly off the line through a and c, by less than the rounding
    // of the plain formula.
    const Point2 a{0.5, 0.5}, c{12.0, 12.0};
    const Point2 b{24.0, 24.0 + 0x1p-48};
    EXPECT_EQ(orient2d(a, c, b), 1);
    EXPECT_EQ(orient2d(a, c, {24.0, 24.0}), 0);
    EXPECT_EQ(orient2d(c, a, b), -1);
    // Four cocircular points on the unit circle scaled by a power of two:
    // exactly on; nudged by one ulp, in or out.
    const Point2 p{1.0, 0.0}, q{0.0, 1.0}, r{-1.0, 0.0};
    EXPECT_EQ(incircle(p, q, r, {0.0, -1.0}), 0);
    EXPECT_EQ(incircle(p, q, r, {0.0, std::nextafter(-1.0, 0.0)}), 1);
    EXPECT_EQ(incircle(p, q, r, {0.0, std::nextafter(-1.0, -2.0)}), -1);
    EXPECT_EQ(incircle(r, q, p, {0.0, std::nextafter(-1.0, 0.0)}), -1);
    // Far from the origin the differences lose bits: still exact.
    const Point2 o{1e15, 1e15};
    EXPECT_EQ(incircle(o + p, o + q, o + r, o + Point2{0.0, -1.0}), 0);
    EXPECT_EQ(incircle(o + p, o + q, o + r, o + Point2{0.0, -0.875}), 1);
}

}  // namespace
}  // namespace kestrin
