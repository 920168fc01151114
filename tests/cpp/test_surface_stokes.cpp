#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <stdexcept>

#include "alloc_counter.hpp"
#include "core/internal_fault.hpp"
#include "core/parallel.hpp"
#include "dec/clamped_correction.hpp"
#include "dec/surface_stokes.hpp"
#include "disc_fixture.hpp"

namespace kestrin {
using namespace kestrin::dec;
namespace {

using Eigen::Index;
using Eigen::VectorXd;

// A disc of radius `radius` in rings of width h (disc_fixture.hpp), its
// operators and its wall.
struct Disc {
    double radius;
    testing::RingDisc rec;
    Operators ops;

    static std::shared_ptr<const Disc> make(double radius, double h) {
        auto rec = testing::ring_disc(radius, static_cast<std::size_t>(std::lround(radius / h)));
        auto ops = Operators::from_mesh_generic(rec.mesh);
        if (!ops) throw std::runtime_error("no operators on the disc mesh");
        return std::make_shared<const Disc>(Disc{radius, std::move(rec), std::move(*ops)});
    }
    const Mesh& mesh() const { return rec.mesh; }
    const std::vector<std::size_t>& wall() const { return rec.wall; }
    Index n() const { return static_cast<Index>(rec.mesh.n_vertices()); }
    // f(x, y) at every vertex.
    template <class F>
    VectorXd sample(F&& f) const {
        VectorXd v(n());
        for (Index i = 0; i < n(); ++i) v[i] = f(rec.mesh.vertices[static_cast<std::size_t>(i)]);
        return v;
    }
};

// 1255 vertices, 114 of them on the wall.
const Disc& disc() {
    static const std::shared_ptr<const Disc> d = Disc::make(10.0, 0.5);
    return *d;
}

SurfaceStokes make_solver(const Disc& d, bool no_slip, const std::vector<std::size_t>& wall) {
    auto s = no_slip ? SurfaceStokes::new_confined_clamped_screened(d.ops, d.mesh(), wall)
                     : SurfaceStokes::new_confined_screened(d.ops, d.mesh(), wall);
    if (!s) throw std::runtime_error(s.error());
    return std::move(*s);
}

// Two stresses with curl div sigma = -4, hence the stream function of a
// uniform load Laplacian^2 psi = 4 / eta: the antisymmetric s3 = x^2 + y^2
// (div sigma = (2y, -2x)), and the symmetric s1 = xy, s2 = (y^2 - x^2) / 2
// (div sigma = (-x, y), curl div sigma = (d_xx - d_yy) s2 - 2 d_xy s1).
Stress antisymmetric_load(const Disc& d) {
    return {VectorXd::Zero(d.n()), VectorXd::Zero(d.n()), d.sample([](Point2 p) { return p.x * p.x + p.y * p.y; })};
}
Stress symmetric_load(const Disc& d) {
    return {d.sample([](Point2 p) { return p.x * p.y; }),
            d.sample([](Point2 p) { return 0.5 * (p.y * p.y - p.x * p.x); }), VectorXd::Zero(d.n())};
}
Stress uniform_load(const Disc& d) { return antisymmetric_load(d); }

double max_abs(const VectorXd& v) { return v.cwiseAbs().maxCoeff(); }
double peak_speed(const VelocityField& u) { return u.u.colwise().norm().maxCoeff(); }

// The slope of psi along the inward direction at each wall vertex.
VectorXd inward_slopes(const Disc& d, const SurfaceStokes& s, const VectorXd& psi) {
    const Eigen::Matrix3Xd p = extract_coords(d.mesh());
    Eigen::Matrix3Xd g;
    vertex_gradients(gradient_frames(p, d.mesh()), p, d.mesh(), psi, g);
    VectorXd out(static_cast<Index>(d.wall().size()));
    for (std::size_t i = 0; i < d.wall().size(); ++i)
        out[static_cast<Index>(i)] =
            g.col(static_cast<Index>(d.wall()[i])).dot(s.correction()->inward().col(static_cast<Index>(i)));
    return out;
}

// The least-squares gradient is exact for a linear field, at the wall too,
// and the velocity of psi = a x + b y + c is N x grad psi = (-b, a).
TEST(SurfaceStokes, LinearFieldHasExactGradientAndVelocity) {
    const Disc& d = disc();
    const Eigen::Matrix3Xd p = extract_coords(d.mesh());
    const Eigen::Matrix3Xd normals = compute_vertex_normals_stokes(p, d.mesh());
    const Eigen::Matrix3Xd t1 = compute_tangent_frames_stokes(normals);
    const GradientFrames frames = gradient_frames(p, d.mesh());
    VelocityField u;
    velocity_from_psi(frames, p, d.mesh(), d.sample([](Point2 q) { return 3.0 * q.x - 2.0 * q.y + 1.0; }), u);
    for (Index v = 0; v < d.n(); ++v) {
        ASSERT_EQ(p.col(v), Eigen::Vector3d(d.mesh().vertices[static_cast<std::size_t>(v)].x,
                                            d.mesh().vertices[static_cast<std::size_t>(v)].y, 0.0));
        ASSERT_EQ(normals.col(v), Eigen::Vector3d::UnitZ());
        ASSERT_EQ(t1.col(v), Eigen::Vector3d::UnitX());
        ASSERT_LT((u.u.col(v) - Eigen::Vector3d(2.0, 3.0, 0.0)).norm(), 1e-12) << "vertex " << v;
    }
}

// A uniform load, Laplacian^2 psi = f = 4 / eta on a disc of radius a, has
// the simply supported plate f (a^2 - r^2)(3a^2 - r^2) / 64 under free slip
// and the clamped plate f (a^2 - r^2)^2 / 64 under no slip; their peak
// speeds, at r = a sqrt(2/3) and r = a / sqrt(3), are in the ratio 2 sqrt 2.
// Measured on this mesh (1255 vertices, 114 on the wall), for either load:
// psi within 2.9e-4 (free) and 0.0972 (no slip) of the peak, the ratio
// within 7.6%; a flipped frame or sign gives errors of order one. The no-slip
// error is first order in the wall spacing, from the one-sided gradient at
// the wall (0.137, 0.097, 0.068, 0.049 at h = 0.7, 0.5, 0.35, 0.25), the
// free-slip one second order (6.5e-4, 2.8e-4, 1.3e-4, 6.2e-5).
TEST(SurfaceStokes, UniformLoadGivesThePlateSolutions) {
    const Disc& d = disc();
    const double eta = 2.0, f = 4.0 / eta, a2 = d.radius * d.radius;
    struct Case {
        bool no_slip;
        double tol;
    };
    SurfaceStokes solvers[2] = {make_solver(d, false, d.wall()), make_solver(d, true, d.wall())};
    for (const auto& [name, load] :
         {std::pair{"antisymmetric", antisymmetric_load(d)}, std::pair{"symmetric", symmetric_load(d)}}) {
        double peak[2] = {0.0, 0.0};
        for (const Case& c : {Case{false, 5e-4}, Case{true, 0.12}}) {
            SCOPED_TRACE(::testing::Message() << name << (c.no_slip ? " stress, no slip" : " stress, free slip"));
            const auto sol = solvers[c.no_slip].solve_stress_warm(load, eta, 1e-10, d.mesh(), nullptr);
            const VectorXd exact = d.sample([&](Point2 p) {
                const double r2 = p.x * p.x + p.y * p.y;
                return f * (a2 - r2) * (c.no_slip ? a2 - r2 : 3.0 * a2 - r2) / 64.0;
            });
            EXPECT_LT(max_abs(sol.psi - exact), c.tol * max_abs(exact));
            EXPECT_GT(sol.iterations, 0u);
            for (std::size_t w : d.wall()) {
                ASSERT_EQ(sol.velocity.u.col(static_cast<Index>(w)), Eigen::Vector3d::Zero()) << "wall vertex " << w;
                ASSERT_EQ(sol.psi[static_cast<Index>(w)], 0.0);
            }
            peak[c.no_slip] = peak_speed(sol.velocity);
        }
        EXPECT_NEAR(peak[0] / peak[1], 2.0 * std::numbers::sqrt2, 0.1 * 2.0 * std::numbers::sqrt2) << name;
    }
}

// After the clamp the stream function has no slope along the inward
// direction at any wall vertex (to the accuracy of the k x k solve), and it
// still vanishes there: every basis function does.
TEST(SurfaceStokes, ClampRemovesTheInwardSlopeAtTheWall) {
    const Disc& d = disc();
    SurfaceStokes free = make_solver(d, false, d.wall());
    SurfaceStokes clamped = make_solver(d, true, d.wall());
    ASSERT_TRUE(clamped.clamped());
    EXPECT_TRUE(std::isfinite(clamped.condition_number()) && clamped.condition_number() > 1.0);
    VectorXd psi = free.solve_stress_warm(uniform_load(d), 1.0, 1e-10, d.mesh(), nullptr).psi;
    const double before = max_abs(inward_slopes(d, clamped, psi));
    free.clamp(psi, d.mesh());  // no correction: unchanged
    EXPECT_EQ(max_abs(inward_slopes(d, clamped, psi)), before);
    clamped.clamp(psi, d.mesh());
    const double after = max_abs(inward_slopes(d, clamped, psi));
    EXPECT_LT(after, 1e-11 * before);
    for (std::size_t w : d.wall()) ASSERT_EQ(psi[static_cast<Index>(w)], 0.0);
}

// A wall vertex in no triangle has no inward direction and a basis function
// that vanishes: a zero row and column of M, so its LU has an exactly zero
// pivot and the clamp falls back to the least-squares solve, which gives
// the flow of the wall without that vertex.
TEST(SurfaceStokes, SingularClampSystemFallsBackToLeastSquares) {
    const Disc& d = disc();
    std::vector<Point2> points = d.mesh().vertices;
    points.push_back({3.0 * d.radius, 0.0});
    std::vector<Triangle> triangles = d.mesh().triangles;
    const Mesh lonely = Mesh::from_triangles(std::move(points), std::move(triangles));
    const auto ops = Operators::from_mesh_generic(lonely);
    ASSERT_TRUE(ops.has_value());
    std::vector<std::size_t> wall = d.wall();
    wall.insert(wall.begin() + 5, lonely.n_vertices() - 1);
    auto singular = SurfaceStokes::new_confined_clamped_screened(*ops, lonely, wall);
    ASSERT_TRUE(singular.has_value());
    ASSERT_TRUE(singular->correction()->least_squares());
    EXPECT_EQ(singular->condition_number(), std::numeric_limits<double>::infinity());
    SurfaceStokes regular = make_solver(d, true, d.wall());
    EXPECT_FALSE(regular.correction()->least_squares());

    const Stress load = uniform_load(d);
    const Stress longer = {VectorXd::Zero(d.n() + 1), VectorXd::Zero(d.n() + 1),
                           (VectorXd(d.n() + 1) << load.s3, 0.0).finished()};
    const auto a = regular.solve_stress_warm(load, 1.0, 1e-10, d.mesh(), nullptr);
    const auto b = singular->solve_stress_warm(longer, 1.0, 1e-10, lonely, nullptr);
    const VectorXd psi = b.psi.head(d.n());
    // Measured: 3e-14 of the peak apart, slopes below 7e-13 (225 before the clamp).
    EXPECT_LT(max_abs(a.psi - psi), 1e-12 * max_abs(a.psi));
    EXPECT_LT(max_abs(inward_slopes(d, regular, psi)), 1e-11);
    VectorXd again = b.psi;
    const testing::AllocationCounter counter;
    singular->clamp(again, lonely);
    EXPECT_EQ(counter.heap_count(), 0);  // the fallback allocates nothing either
}

// No flow: a uniform Q has a divergence-free stress (the hat gradients of a
// triangle sum to zero), and zero activity or viscosity returns zeros at
// once, without a solve and without touching the warm starts.
TEST(SurfaceStokes, NoFlowCases) {
    const Disc& d = disc();
    for (bool no_slip : {false, true}) {
        SCOPED_TRACE(no_slip ? "no slip" : "free slip");
        SurfaceStokes s = make_solver(d, no_slip, d.wall());
        const VectorXd q1 = VectorXd::Constant(d.n(), 0.3), q2 = VectorXd::Constant(d.n(), -0.2);
        const VectorXd bent = d.sample([](Point2 p) { return 0.3 * std::cos(0.4 * p.x) * std::sin(0.3 * p.y); });
        const double scale = peak_speed(s.solve_warm(bent, q2, 1.0, 1.0, d.mesh(), 1e-10, nullptr).velocity);
        const double uniform = peak_speed(s.solve_warm(q1, q2, 1.0, 1.0, d.mesh(), 1e-10, nullptr).velocity);
        EXPECT_LT(uniform, 1e-12 * scale);

        s.clear_caches();
        const VectorXd stale = VectorXd::Constant(d.n(), 7.0);
        for (const auto& [zeta, eta] : {std::pair{0.0, 1.0}, {1e-31, 1.0}, {1.0, 0.0}, {1.0, -1e-31}}) {
            const auto sol = s.solve_warm(bent, q2, zeta, eta, d.mesh(), 1e-10, &stale);
            EXPECT_EQ(sol.iterations, 0u);
            EXPECT_EQ(sol.psi, VectorXd::Zero(d.n()));
            EXPECT_EQ(sol.velocity.u, Eigen::Matrix3Xd::Zero(3, d.n()));
        }
        // The stress form has no activity: only the viscosity stops it.
        const auto none = s.solve_stress_warm(uniform_load(d), 1e-31, 1e-10, d.mesh(), &stale);
        EXPECT_EQ(none.iterations, 0u);
        EXPECT_EQ(none.psi, VectorXd::Zero(d.n()));
        for (const auto& slot : s.caches()) EXPECT_FALSE(slot.has_value());
    }
}

// solve_warm keeps its vorticity in slot 0, solve_stress_warm in slot 1; a
// repeated solve from its own results starts converged. (Under no slip the
// returned psi is the clamped one, which the stream problem alone does not
// solve: a warm start from it takes a few iterations.)
TEST(SurfaceStokes, WarmStartsKeepTheirOwnSlots) {
    const Disc& d = disc();
    SurfaceStokes s = make_solver(d, false, d.wall());
    const VectorXd q1 = d.sample([](Point2 p) { return 0.3 * std::cos(0.4 * p.x); });
    const VectorXd q2 = d.sample([](Point2 p) { return 0.2 * std::sin(0.3 * p.y); });
    const auto active = s.solve_warm(q1, q2, 1.5, 1.0, d.mesh(), 1e-10, nullptr);
    ASSERT_TRUE(s.caches()[0].has_value());
    EXPECT_FALSE(s.caches()[1].has_value());
    const auto loaded = s.solve_stress_warm(uniform_load(d), 1.0, 1e-10, d.mesh(), nullptr);
    ASSERT_TRUE(s.caches()[1].has_value());
    EXPECT_FALSE(s.caches()[2].has_value());
    EXPECT_GT(active.iterations, 0u);
    EXPECT_EQ(s.solve_warm(q1, q2, 1.5, 1.0, d.mesh(), 1e-10, &active.psi).iterations, 0u);
    EXPECT_EQ(s.solve_stress_warm(uniform_load(d), 1.0, 1e-10, d.mesh(), &loaded.psi).iterations, 0u);
    // The cached vorticity is that of the last solve of its kind.
    const auto [omega, its] = s.solve_inner(2, s.caches()[0].value(), 1e-10);
    EXPECT_GT(its, 0u);
    EXPECT_EQ(s.caches()[2].value(), omega);
    EXPECT_THROW(s.solve_inner(3, omega, 1e-10), InternalFault);
}

struct StopAtOnce final : RunMonitor {
    bool poll() override { return false; }
    bool non_finite(std::uint64_t, double) override { return true; }
};

// A solve stopped by its poll leaves the warm-start slot as it was, so that
// the step it belongs to can be abandoned without a trace.
TEST(SurfaceStokes, AStoppedSolveKeepsTheWarmStart) {
    const Disc& d = disc();
    SurfaceStokes s = make_solver(d, true, d.wall());
    const auto first = s.solve_stress_warm(uniform_load(d), 1.0, 1e-10, d.mesh(), nullptr);
    const auto kept = s.caches();
    ASSERT_TRUE(kept[1].has_value());
    StopAtOnce stop;
    SolvePoll poll(&stop, std::chrono::nanoseconds(0));
    Stress other = uniform_load(d);
    other.s3 *= 2.0;
    VectorXd psi = first.psi;
    VelocityField u = VelocityField::zeros(static_cast<std::size_t>(d.n()));
    const CgOutcome out = s.solve_stress_warm_into(other, 1.0, 1e-10, d.mesh(), psi, true, u, &poll);
    EXPECT_TRUE(out.cancelled);
    EXPECT_EQ(s.caches()[1], kept[1]);
}

// Without a wall neither Poisson problem is pinned: both are solved in the
// zero-mean subspace, and the no-slip constructor adds no correction.
TEST(SurfaceStokes, EmptyWallSolvesWithMeanRemoval) {
    const Disc& d = disc();
    SurfaceStokes s = make_solver(d, true, {});
    EXPECT_FALSE(s.clamped());
    EXPECT_EQ(s.correction(), nullptr);
    EXPECT_EQ(s.condition_number(), 0.0);
    const VectorXd q1 = d.sample([](Point2 p) { return 0.3 * std::cos(0.4 * p.x); });
    const auto sol = s.solve_warm(q1, VectorXd::Zero(d.n()), 1.0, 1.0, d.mesh(), 1e-10, nullptr);
    ASSERT_TRUE(sol.psi.allFinite());
    EXPECT_GT(peak_speed(sol.velocity), 0.0);
    EXPECT_LT(std::abs(sol.psi.mean()), 1e-12 * max_abs(sol.psi));
    EXPECT_LT(std::abs(s.caches()[0]->mean()), 1e-12 * max_abs(*s.caches()[0]));
}

// A non-finite stress shows in psi and u instead of being hidden, and is not
// kept as a warm start: the next finite solve is finite again.
TEST(SurfaceStokes, NonFiniteStressReachesTheFlowButNotTheWarmStart) {
    const Disc& d = disc();
    SurfaceStokes s = make_solver(d, true, d.wall());
    Stress bad = uniform_load(d);
    bad.s3[d.n() / 2] = std::numeric_limits<double>::quiet_NaN();
    const auto sol = s.solve_stress_warm(bad, 1.0, 1e-10, d.mesh(), nullptr);
    EXPECT_TRUE(sol.psi.array().isNaN().any());
    EXPECT_TRUE(sol.velocity.u.array().isNaN().any());
    EXPECT_FALSE(s.caches()[1].has_value());
    EXPECT_TRUE(s.solve_stress_warm(uniform_load(d), 1.0, 1e-10, d.mesh(), nullptr).psi.allFinite());
}

// The basis pairs are built in parallel chunks, each column on its own: one
// and two threads give the same bits.
TEST(SurfaceStokes, BasisIsTheSameOnOneAndTwoThreads) {
    const Disc& d = disc();
    set_parallel_threads(1);
    const SurfaceStokes one = make_solver(d, true, d.wall());
    set_parallel_threads(2);
    const SurfaceStokes two = make_solver(d, true, d.wall());
    set_parallel_threads(0);
    EXPECT_TRUE(one.correction()->basis() == two.correction()->basis());
    EXPECT_TRUE(one.correction()->matrix() == two.correction()->matrix());
    EXPECT_EQ(one.condition_number(), two.condition_number());
}

// Once the outputs have their size a solve allocates nothing, on either wall.
TEST(SurfaceStokes, SolvesAllocateNothing) {
    const Disc& d = disc();
    const VectorXd q1 = d.sample([](Point2 p) { return 0.3 * std::cos(0.4 * p.x); });
    const VectorXd q2 = d.sample([](Point2 p) { return 0.2 * std::sin(0.3 * p.y); });
    const Stress load = uniform_load(d);
    for (bool no_slip : {false, true}) {
        SurfaceStokes s = make_solver(d, no_slip, d.wall());
        VectorXd psi_a, psi_b;
        VelocityField u;
        s.solve_warm_into(q1, q2, 1.0, 1.0, d.mesh(), 1e-10, psi_a, false, u);
        s.solve_stress_warm_into(load, 1.0, 1e-10, d.mesh(), psi_b, false, u);
        const testing::AllocationCounter counter;
        for (int i = 0; i < 3; ++i) {
            s.solve_warm_into(q1, q2, 1.0 + i, 1.0, d.mesh(), 1e-10, psi_a, true, u);
            s.solve_stress_warm_into(load, 1.0 + i, 1e-10, d.mesh(), psi_b, i > 0, u);
            s.clamp(psi_a, d.mesh());
        }
        EXPECT_EQ(counter.count(), 0) << (no_slip ? "no slip" : "free slip");
        EXPECT_EQ(counter.heap_count(), 0) << (no_slip ? "no slip" : "free slip");
        // The counter does see the vectors a value form returns.
        const testing::AllocationCounter value_form;
        s.solve_warm(q1, q2, 1.0, 1.0, d.mesh(), 1e-10, nullptr);
        EXPECT_GT(value_form.heap_count(), 0);
    }
}

}  // namespace
}  // namespace kestrin
