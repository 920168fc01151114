/*
 * Exercises LdgProblem, which evolves a (q1, q2) order field on a triangulated confined domain.
 * Gradients come from local fits; passive and active steps are solved with CG on M + c K and keep
 * wall vertices pinned to an anchored value. The tests also cover free energy, the molecular
 * field, defect charges and their clustering. Most tests share one disc mesh built on first use; a
 * few build small hand-placed meshes with no wall.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>
#include <limits>
#include <tuple>
#include <memory>
#include <numbers>

#include <Eigen/Dense>

#include "alloc_counter.hpp"
#include "confined/ldg_problem.hpp"
#include "confined/order_fields.hpp"
#include "mesh/confined_mesh.hpp"
#include "mesh/epitrochoid.hpp"

namespace kestrin {
using namespace kestrin::dec;
using namespace kestrin::confined;
using namespace kestrin::mesh;
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A disc of radius 6 (the epitrochoid with no cusps), a few hundred vertices.
const ConfinedMesh2& disc() {
    // A function-local static, so the mesh is built once on first call and every test then shares
    // it.
    static const ConfinedMesh2 mesh = [] {
        MeshParams p;
        p.h_bulk = 1.0;
        p.h_min = 0.5;
        p.smooth_passes = 2;
        return *confined_mesh(std::make_shared<const Epitrochoid>(1.0, 0.5, 6.0), p);
    }();
    return mesh;
}

// Resolution 1; the lengths 8 and 2 fix the model constants checked in ConfinedParams below.
const ConfinedParams kParams = ConfinedParams::from_lengths(8.0, 2.0, 1);

LdgProblem disc_problem(double q_anchor = 1.0) { return *LdgProblem::build(disc(), kParams, q_anchor); }

// A mesh of hand-placed triangles with no wall.
LdgProblem hand_problem(std::vector<Point2> v, std::vector<Triangle> t) {
    // No boundary data is filled in, so no vertex is a wall vertex; the counts are copied from the
    // mesh itself.
    ConfinedMesh2 m;
    m.mesh = Mesh::from_triangles(std::move(v), std::move(t));
    m.n_vertices = m.mesh.n_vertices();
    m.n_triangles = m.mesh.n_triangles();
    return *LdgProblem::build(std::move(m), kParams, 1.0);
}

// A field of the given value at every vertex.
QField uniform(std::size_t n, double q1, double q2) {
    QField q = QField::zeros(n);
    q.q1.setConstant(q1);
    q.q2.setConstant(q2);
    return q;
}

// Guards the empty vector, for which maxCoeff has no value; the empty-mesh test relies on this.
double max_abs(const Eigen::VectorXd& v) { return v.size() ? v.cwiseAbs().maxCoeff() : 0.0; }

TEST(ConfinedParams, ConstantsFollowFromTheTwoLengths) {
    const ConfinedParams p = ConfinedParams::from_lengths(8.0, 2.0, 7);
    // From lengths 8 and 2 the exact values are k = 16384, a = -4096, c = 4096, zeta = 256 and s0
    // = sqrt(2); the seventh argument only sets resolution.
    EXPECT_EQ(p.k_frank, 16384.0);
    EXPECT_EQ(p.a_landau, -4096.0);
    EXPECT_EQ(p.c_landau, 4096.0);
    EXPECT_EQ(p.zeta, 256.0);
    EXPECT_EQ(p.resolution, 7u);
    EXPECT_EQ(p.eta, 128.0 * std::sqrt(10.0));
    EXPECT_EQ(std::make_tuple(p.gamma, p.lambda, p.rho, p.dt), std::make_tuple(100.0, 1.0, 1.0, 1e-4));
    EXPECT_DOUBLE_EQ(p.s0(), std::sqrt(2.0));
}

TEST(LdgProblem, PsiHessianFitIsExactOnAQuadratic) {
    const LdgProblem p = disc_problem();
    const auto& pts = p.mesh().mesh.vertices;
    // psi = 0.3 x^2 - 0.7 x y + 0.2 y^2 + 0.5 x - 1.1 y + 2, u = (-psi_y, psi_x).
    Eigen::VectorXd psi(static_cast<Eigen::Index>(p.n()));
    for (std::size_t i = 0; i < p.n(); ++i) {
        const double x = pts[i].x, y = pts[i].y;
        psi[static_cast<Eigen::Index>(i)] = 0.3 * x * x - 0.7 * x * y + 0.2 * y * y + 0.5 * x - 1.1 * y + 2.0;
    }
    VertexGradients g;
    p.velocity_gradients_from_psi(psi, g);
    // Here u_x = 0.7x - 0.4y + 1.1 and u_y = 0.6x - 0.7y + 0.5, so the expected gradient is
    // (du_x/dx, du_y/dx, du_x/dy, du_y/dy) = (0.7, 0.6, -0.4, -0.7). The fit has five Taylor
    // coefficients, so it reproduces a quadratic exactly.
    const Eigen::Vector4d expected(0.7, 0.6, -0.4, -0.7);
    std::size_t interior = 0;
    for (std::size_t i = 0; i < p.n(); ++i) {
        // Only interior vertices are checked; the count below keeps the check from passing
        // vacuously.
        if (p.is_boundary()[i]) continue;
        ++interior;
        EXPECT_LT((g.col(static_cast<Eigen::Index>(i)) - expected).cwiseAbs().maxCoeff(), 1e-10) << i;
    }
    EXPECT_GE(interior, 40u);
}

TEST(LdgProblem, GradientsAreExactOnLinearFieldsAndRotationTurnsQ) {
    const LdgProblem p = disc_problem();
    const auto& pts = p.mesh().mesh.vertices;
    QField q = QField::zeros(p.n());
    for (std::size_t i = 0; i < p.n(); ++i) {
        const auto k = static_cast<Eigen::Index>(i);
        q.q1[k] = 2.0 * pts[i].x - 3.0 * pts[i].y + 1.0;
        q.q2[k] = -pts[i].x + 0.5 * pts[i].y;
    }
    VertexGradients g;
    p.q_gradients(q, g);
    // For q, the order is (dq1/dx, dq1/dy, dq2/dx, dq2/dy), which gives (2, -3, -1, 0.5) for these
    // linear fields.
    EXPECT_LT((g.colwise() - Eigen::Vector4d(2.0, -3.0, -1.0, 0.5)).cwiseAbs().maxCoeff(), 1e-12);

    // A rigid rotation at angular velocity w (du_y/dx = w, du_x/dy = -w)
    // turns the director at w, so (q1, q2) turns at 2w.
    const double w = 0.25;
    VertexGradients rot(4, static_cast<Eigen::Index>(p.n()));
    rot.colwise() = Eigen::Vector4d(0.0, w, -w, 0.0);
    QField s;
    p.corotational(q, rot, s);
    // The corotational term of a rotation w is s1 = -2w q2, s2 = 2w q1.
    EXPECT_LT(max_abs(s.q1 + 2.0 * w * q.q2), 1e-14);
    EXPECT_LT(max_abs(s.q2 - 2.0 * w * q.q1), 1e-14);
}

TEST(LdgProblem, UniformFieldAtTheAnchorIsAFixedPointOfThePassiveStep) {
    LdgProblem p = disc_problem(0.0);
    const double s0 = kParams.s0();
    // The field is q1 = -s0/2, q2 = 0 at every vertex.
    QField q = uniform(p.n(), -s0 / 2.0, 0.0);
    // Bulk equilibrium and no gradients: H = 0, energy density a/2 + c/4.
    QField h;
    p.molecular_field(q, h);
    EXPECT_LT(std::max(max_abs(h.q1), max_abs(h.q2)), 1e-9);
    // The total energy is -c/4 times the summed vertex masses; the tolerance scales with c.
    EXPECT_NEAR(p.free_energy(q), -kParams.c_landau / 4.0 * p.mass().sum(), 1e-9 * kParams.c_landau);

    const LdgStepOutcome out = p.step_passive(q, 1e-3, 1e-10);
    EXPECT_LE(out.change, 1e-12);
    EXPECT_FALSE(out.cg_non_finite);
    EXPECT_LT(max_abs(q.q1.array() + s0 / 2.0), 1e-12);
    EXPECT_LT(max_abs(q.q2), 1e-12);
}

TEST(LdgProblem, RandomStateHasUnitOrderAndIsReproducibleBySeed) {
    const LdgProblem p = disc_problem();
    const QField a = p.random_state(5);
    // Every vertex of a random state has order parameter 1; the same seed reproduces the field and
    // another seed changes it.
    EXPECT_LT(max_abs(order_parameter(a).array() - 1.0), 1e-14);
    EXPECT_EQ(a.q1, p.random_state(5).q1);
    EXPECT_EQ(a.q2, p.random_state(5).q2);
    EXPECT_NE(a.q1, p.random_state(6).q1);
}

TEST(LdgProblem, StepsKeepTheWallAnchoredAlongItsTangent) {
    LdgProblem p = disc_problem(1.0);
    const auto& pts = p.mesh().mesh.vertices;
    QField q = p.random_state(1);
    // A slow swirl: psi = 0.05 (x^2 + y^2), u = 0.1 (-y, x).
    Eigen::VectorXd psi(static_cast<Eigen::Index>(p.n()));
    Eigen::Matrix3Xd u = Eigen::Matrix3Xd::Zero(3, psi.size());
    for (std::size_t i = 0; i < p.n(); ++i) {
        const auto k = static_cast<Eigen::Index>(i);
        psi[k] = 0.05 * (pts[i].x * pts[i].x + pts[i].y * pts[i].y);
        u(0, k) = -0.1 * pts[i].y;
        u(1, k) = 0.1 * pts[i].x;
    }
    VertexGradients g;
    p.velocity_gradients_from_psi(psi, g);
    // Three active steps with the swirl's velocity and gradients, then one passive step, must stay
    // finite.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(p.step_active_with_du(q, u, g, 1e-3, 1e-8).cg_non_finite);
    p.step_passive(q, 1e-3, 1e-8);
    EXPECT_TRUE(q.q1.allFinite() && q.q2.allFinite());
    // At q_anchor = 1 the wall value is s0 (t t^T - I/2), t = the tangent.
    const double s0 = kParams.s0();
    const auto& wall = p.mesh().boundary_vertices;
    ASSERT_FALSE(wall.empty());
    for (std::size_t k = 0; k < wall.size(); ++k) {
        const Point2 n = p.mesh().boundary_normals[k];
        // The tangent is the wall normal turned by +90 degrees.
        const Point2 t{-n.y, n.x};
        const auto v = static_cast<Eigen::Index>(wall[k]);
        // The components of s0 (t t^T - I/2) are q1 = s0 (t_x^2 - 1/2) and q2 = s0 t_x t_y. The
        // 1e-14 tolerance means the wall is set, not merely relaxed towards this value.
        EXPECT_NEAR(q.q1[v], s0 * (t.x * t.x - 0.5), 1e-14);
        EXPECT_NEAR(q.q2[v], s0 * t.x * t.y, 1e-14);
    }
}

TEST(LdgProblem, StepsAllocateNothingAfterTheFirst) {
    LdgProblem p = disc_problem();
    QField q = p.random_state(2);
    const auto n = static_cast<Eigen::Index>(p.n());
    const Eigen::Matrix3Xd u = Eigen::Matrix3Xd::Constant(3, n, 0.01);
    const Eigen::VectorXd psi = Eigen::VectorXd::LinSpaced(n, 0.0, 1.0);
    VertexGradients g;
    LdgStress stress;
    const std::vector<std::uint8_t> mask(p.n(), 0);
    // One warm-up round sizes every buffer before the counter starts, since the first steps may
    // allocate.
    p.velocity_gradients_from_psi(psi, g);
    p.beris_edwards_stress_masked(q, mask, stress);
    p.step_active_with_du(q, u, g, 1e-3, 1e-8);
    const testing::AllocationCounter allocations;
    for (int i = 0; i < 3; ++i) {
        p.velocity_gradients_from_psi(psi, g);
        p.beris_edwards_stress_masked(q, mask, stress);
        p.step_active_with_du(q, u, g, 1e-3, 1e-8);
        p.step_passive(q, 1e-3, 1e-8);
    }
    // Three further rounds of every call must make no allocation at all.
    EXPECT_EQ(allocations.count(), 0);
}

TEST(LdgProblem, RelaxWithNoStepsReportsAnInfiniteChange) {
    LdgProblem p = disc_problem();
    QField q = p.random_state(3);
    const QField before = q;
    // Zero steps returns (0, infinity) and leaves the field untouched.
    EXPECT_EQ(p.relax(q, 0, 1e-3, 1e-6), std::make_pair(std::size_t{0}, std::numeric_limits<double>::infinity()));
    EXPECT_EQ(q.q1, before.q1);
}

TEST(LdgProblem, NaNInTheFieldMakesTheChangeNaN) {
    LdgProblem p = disc_problem();
    QField q = p.random_state(4);
    std::size_t inner = 0;
    while (p.is_boundary()[inner]) ++inner;
    q.q1[static_cast<Eigen::Index>(inner)] = kNaN;
    const LdgStepOutcome out = p.step_passive(q, 1e-3, 1e-8);
    EXPECT_TRUE(std::isnan(out.change));
    EXPECT_TRUE(out.cg_non_finite);
    // Exactly one vertex, the poisoned one, is flagged in non_finite_updates.
    EXPECT_EQ(std::count(p.non_finite_updates().begin(), p.non_finite_updates().end(), 1), 1);
    EXPECT_EQ(p.non_finite_updates()[inner], 1);
}

TEST(LdgProblem, OverflowingExplicitUpdateFlagsTheVertices) {
    LdgProblem p = disc_problem(0.0);
    QField q = uniform(p.n(), 0.1, 0.1);
    // dt = 1e308 overflows the explicit update; every one of the n vertices is flagged, yet wall
    // values stay finite.
    const LdgStepOutcome out = p.step_passive(q, 1e308, 1e-8);
    EXPECT_TRUE(std::isnan(out.change));
    EXPECT_TRUE(out.cg_non_finite);
    EXPECT_EQ(static_cast<std::size_t>(std::count(p.non_finite_updates().begin(), p.non_finite_updates().end(), 1)),
              p.n());
    // The wall stays pinned; every free vertex shows the blow-up.
    for (std::size_t i = 0; i < p.n(); ++i)
        EXPECT_EQ(std::isnan(q.q1[static_cast<Eigen::Index>(i)]), p.is_boundary()[i] == 0) << i;
}

TEST(LdgProblem, CgSolvesAndScalesWithAHugeRightHandSide) {
    LdgProblem p = disc_problem();
    const auto& pts = p.mesh().mesh.vertices;
    const auto n = static_cast<Eigen::Index>(p.n());
    const double c = 0.1;
    Eigen::VectorXd f(n), b;
    for (Eigen::Index i = 0; i < n; ++i) f[i] = pts[i].x * pts[i].x + pts[i].y + 1.0;
    // b = M f; cg(b, x, c, tol) solves (M + c K) x = b on the free rows, starting from x.
    p.apply_mass(f, b);
    Eigen::VectorXd x = Eigen::VectorXd::Zero(n), ax;
    const CgOutcome out = p.cg(b, x, c, 1e-12);
    EXPECT_GT(out.iterations, 0u);
    EXPECT_FALSE(out.non_finite);
    // Wall rows are identity rows the warm start already satisfies; the
    // free rows are solved.
    p.apply(x, c, ax);
    for (Eigen::Index i = 0; i < n; ++i)
        if (!p.is_boundary()[static_cast<std::size_t>(i)]) {
            EXPECT_NEAR(ax[i], b[i], 1e-10 * max_abs(b)) << i;
        }

    // Already converged: no iteration.
    Eigen::VectorXd warm = x;
    // Restarting from the converged x with a looser tolerance needs no iteration.
    EXPECT_EQ(p.cg(b, warm, c, 1e-8).iterations, 0u);

    // Entries whose squares overflow: the same solution, scaled.
    const Eigen::VectorXd huge = b * 1e200;
    Eigen::VectorXd xh = Eigen::VectorXd::Zero(n);
    const CgOutcome oh = p.cg(huge, xh, c, 1e-12);
    EXPECT_FALSE(oh.non_finite);
    EXPECT_LT(max_abs(xh / 1e200 - x), 1e-9 * max_abs(x));
}

TEST(LdgProblem, CgAgreesWithADenseSolve) {
    // The free rows of (M + c K_stiff) x = b with the wall values of the warm
    // start as boundary data; A assembled column by column from apply().
    LdgProblem p = disc_problem();
    const auto n = static_cast<Eigen::Index>(p.n());
    const double c = 0.3;
    Eigen::MatrixXd a(n, n);
    Eigen::VectorXd e = Eigen::VectorXd::Zero(n), col;
    // Applying A to each unit vector gives its columns: n applies and an n x n dense matrix, which
    // is affordable for a few hundred vertices.
    for (Eigen::Index j = 0; j < n; ++j) {
        e[j] = 1.0;
        p.apply(e, c, col);
        a.col(j) = col;
        e[j] = 0.0;
    }
    Eigen::VectorXd b = Eigen::VectorXd::LinSpaced(n, -1.0, 2.0), x = Eigen::VectorXd::Zero(n);
    std::vector<Eigen::Index> free, wall;
    for (Eigen::Index i = 0; i < n; ++i) (p.is_boundary()[static_cast<std::size_t>(i)] ? wall : free).push_back(i);
    // Wall entries start at 0.5 and the solve must leave them exactly there.
    for (const Eigen::Index w : wall) x[w] = 0.5;
    const Eigen::VectorXd boundary = x;
    const CgOutcome out = p.cg(b, x, c, 1e-13);
    EXPECT_FALSE(out.non_finite || out.broke_down);
    const auto nf = static_cast<Eigen::Index>(free.size());
    Eigen::MatrixXd aff(nf, nf);
    Eigen::VectorXd rhs(nf);
    // Moving the wall columns to the right-hand side leaves a system in the free unknowns alone.
    const Eigen::VectorXd from_wall = a * boundary;
    for (Eigen::Index i = 0; i < nf; ++i) {
        rhs[i] = b[free[static_cast<std::size_t>(i)]] - from_wall[free[static_cast<std::size_t>(i)]];
        for (Eigen::Index j = 0; j < nf; ++j)
            aff(i, j) = a(free[static_cast<std::size_t>(i)], free[static_cast<std::size_t>(j)]);
    }
    const Eigen::VectorXd exact = aff.partialPivLu().solve(rhs);
    for (Eigen::Index i = 0; i < nf; ++i)
        EXPECT_NEAR(x[free[static_cast<std::size_t>(i)]], exact[i], 1e-10 * max_abs(exact)) << i;
    for (const Eigen::Index w : wall) EXPECT_EQ(x[w], 0.5);
}

TEST(LdgProblem, CgOfARightHandSideOutOfScaleIsTheScaledSolutionToTheBit) {
    // The loop scales b (and the warm start) by a power of two when its
    // largest entry is outside [2^-256, 2^256], and the scaling is exact: a
    // tiny b (2^-700, whose p.Ap would underflow the breakdown bound
    // unscaled) and a huge one give the ordinary answer times 2^k.
    LdgProblem p = disc_problem();
    const auto n = static_cast<Eigen::Index>(p.n());
    const double c = 0.1;
    Eigen::VectorXd b = Eigen::VectorXd::LinSpaced(n, 0.5, 1.5), ref = Eigen::VectorXd::Zero(n);
    const CgOutcome plain = p.cg(b, ref, c, 1e-12);
    for (const int k : {-700, 700}) {
        Eigen::VectorXd bk(n), x = Eigen::VectorXd::Zero(n);
        // ldexp scales by 2^k exactly; 0.5 * 2^-700 is still a normal double, so no bits are lost.
        for (Eigen::Index i = 0; i < n; ++i) bk[i] = std::ldexp(b[i], k);
        const CgOutcome out = p.cg(bk, x, c, 1e-12);
        EXPECT_FALSE(out.non_finite || out.broke_down) << k;
        EXPECT_EQ(out.iterations, plain.iterations) << k;
        // After unscaling, the answer must match to the bit and take the same number of
        // iterations.
        for (Eigen::Index i = 0; i < n; ++i) ASSERT_EQ(std::ldexp(x[i], -k), ref[i]) << k << " " << i;
    }
}

// A monitor whose poll answers false and whose non_finite answers true.
struct StopAtOnce final : RunMonitor {
    bool poll() override { return false; }
    bool non_finite(std::uint64_t, double) override { return true; }
};

TEST(LdgProblem, AStoppedSolveLeavesTheFieldAsItWas) {
    LdgProblem p = disc_problem();
    StopAtOnce stop;
    // A zero interval lets the poll be consulted at its first chance; with this monitor the step
    // must report cancelled.
    SolvePoll poll(&stop, std::chrono::nanoseconds(0));
    QField q = p.random_state(3);
    const QField before = q;
    const LdgStepOutcome out = p.step_passive(q, 1e-4, 1e-10, &poll);
    EXPECT_TRUE(out.cancelled);
    EXPECT_EQ(q.q1, before.q1);
    EXPECT_EQ(q.q2, before.q2);
    // The same step unpolled moves the field.
    EXPECT_FALSE(p.step_passive(q, 1e-4, 1e-10).cancelled);
    EXPECT_NE(q.q1, before.q1);
}

TEST(LdgProblem, CgStopsAtOnceOnANonFiniteRightHandSide) {
    LdgProblem p = disc_problem();
    const auto n = static_cast<Eigen::Index>(p.n());
    // A NaN or infinity in one entry stops CG before any iteration. Free entries of x become NaN,
    // while wall entries keep 0.5.
    for (const double bad : {kNaN, std::numeric_limits<double>::infinity()}) {
        Eigen::VectorXd b = Eigen::VectorXd::Ones(n), x = Eigen::VectorXd::Constant(n, 0.5);
        b[n / 2] = bad;
        const CgOutcome out = p.cg(b, x, 0.1, 1e-8);
        EXPECT_EQ(out.iterations, 0u);
        EXPECT_TRUE(out.non_finite);
        for (Eigen::Index i = 0; i < n; ++i)
            EXPECT_EQ(std::isnan(x[i]), p.is_boundary()[static_cast<std::size_t>(i)] == 0) << i;
    }
}

TEST(LdgProblem, AnEmptyMeshBuildsAndStepsWithoutWork) {
    LdgProblem p = hand_problem({}, {});
    QField q = QField::zeros(0);
    // Zero-column matrices stand for velocity and gradients on a mesh with no vertices.
    const LdgStepOutcome out = p.step_active_with_du(q, Eigen::Matrix3Xd(3, 0), VertexGradients(4, 0), 1e-3, 1e-8);
    EXPECT_EQ(std::make_tuple(out.iterations, out.change, out.cg_non_finite), std::make_tuple(0u, 0.0, false));
    // relax with 3 steps on the empty mesh reports one step and a change of 0.
    EXPECT_EQ(p.relax(q, 3, 1e-3, 1e-6), std::make_pair(std::size_t{1}, 0.0));
    EXPECT_TRUE(p.defect_summary(q, 1.0).clusters.empty());
    EXPECT_EQ(p.free_energy(q), 0.0);
}

TEST(LdgProblem, TooFewNeighboursLeaveTheFitAtZeroAndAnIsolatedVertexHasNoSize) {
    // Two neighbours cannot fix five Taylor coefficients: every pivot test
    // fails and G stays 0; the vertex in no triangle has local size 0.
    const LdgProblem p = hand_problem({{0, 0}, {1, 0}, {0, 2}, {5, 5}}, {{0, 1, 2}});
    // The three triangle vertices get local size 1; the vertex in no triangle gets 0.
    EXPECT_EQ(p.local_h(), Eigen::Vector4d(1.0, 1.0, 1.0, 0.0));
    VertexGradients g;
    p.velocity_gradients_from_psi(Eigen::Vector4d(0.0, 1.0, 4.0, 50.0), g);
    EXPECT_EQ(g, VertexGradients::Zero(4, 4));
}

// One triangle (0,0), (1,0), (0,1), corners listed as given, with the angle
// phi = atan2(q2, q1) at each vertex.
TEST(DefectCharges, WindingAroundOneTriangle) {
    struct Case {
        const char* name;
        Triangle tri;
        std::array<double, 3> phi;  // at vertices 0, 1, 2
        std::int32_t charge;
    };
    // The angle of (q1, q2) grows by 2 pi/3 at each corner, winding by 2 pi; the director turns by
    // pi, a +1/2 defect reported as charge 1. Listing the corners clockwise gives the same charge,
    // and a NaN corner yields no defect.
    const Case cases[] = {
        {"counterclockwise +1/2", {0, 1, 2}, {0.0, 2 * kPi / 3, 4 * kPi / 3}, 1},
        {"same triangle listed clockwise", {0, 2, 1}, {0.0, 2 * kPi / 3, 4 * kPi / 3}, 1},
        {"counterclockwise -1/2", {0, 1, 2}, {0.0, -2 * kPi / 3, -4 * kPi / 3}, -1},
        {"no winding", {0, 1, 2}, {0.1, 0.2, 0.3}, 0},
        {"NaN corner", {0, 1, 2}, {0.0, kNaN, 4 * kPi / 3}, 0},
    };
    for (const Case& c : cases) {
        const LdgProblem p = hand_problem({{0, 0}, {1, 0}, {0, 1}}, {c.tri});
        QField q = QField::zeros(3);
        for (Eigen::Index v = 0; v < 3; ++v) {
            q.q1[v] = std::cos(c.phi[static_cast<std::size_t>(v)]);
            q.q2[v] = std::sin(c.phi[static_cast<std::size_t>(v)]);
        }
        const auto d = p.defect_charges(q);
        if (c.charge == 0) {
            EXPECT_TRUE(d.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(d.size(), 1u) << c.name;
        EXPECT_EQ(d[0].charge, c.charge) << c.name;
        EXPECT_EQ(d[0].triangle, 0u);
        // A triangle reports its defect at the centroid, (1/3, 1/3) here.
        EXPECT_NEAR(d[0].centroid.x, 1.0 / 3.0, 1e-15);
        EXPECT_NEAR(d[0].centroid.y, 1.0 / 3.0, 1e-15);
    }
}

TEST(DefectCharges, ClustersMergeSameChargeStrictlyWithinTheDistance) {
    // Three separate triangles: +1/2 at x0 = 0 and x0 = 1, -1/2 at x0 = 0.5
    // (centroids at x0 + 1/3); +1/2 cores are exactly 1 apart.
    std::vector<Point2> v;
    std::vector<Triangle> t;
    for (const double x0 : {0.0, 1.0, 0.5}) {
        const std::size_t k = v.size();
        v.insert(v.end(), {{x0, 0.0}, {x0 + 1.0, 0.0}, {x0, 1.0}});
        t.push_back({k, k + 1, k + 2});
    }
    const LdgProblem p = hand_problem(v, t);
    QField q = QField::zeros(9);
    for (Eigen::Index i = 0; i < 9; ++i) {
        // Vertices 0 to 5, the first two triangles, wind positively; the last triangle winds
        // negatively.
        const double sign = i < 6 ? 1.0 : -1.0;
        const double phi = sign * 2.0 * kPi / 3.0 * static_cast<double>(i % 3);
        q.q1[i] = std::cos(phi);
        q.q2[i] = std::sin(phi);
    }
    struct Case {
        double merge;
        std::vector<DefectCluster> clusters;
    };
    const double third = 1.0 / 3.0;
    const Case cases[] = {
        {2.0, {{0.5 + third, third, 1}, {0.5 + third, third, -1}}},
        {1.0, {{third, third, 1}, {1.0 + third, third, 1}, {0.5 + third, third, -1}}},
    };
    for (const Case& c : cases) {
        const DefectSummary s = p.defect_summary(q, c.merge);
        // The total charge is +1/2 + 1/2 - 1/2 = 0.5 either way; n_plus counts positive clusters,
        // 1 or 2.
        EXPECT_EQ(s.charge, 0.5) << c.merge;
        ASSERT_EQ(s.clusters.size(), c.clusters.size()) << c.merge;
        EXPECT_EQ(s.n_plus, c.clusters.size() - 1);
        EXPECT_EQ(s.n_minus, 1u);
        for (std::size_t k = 0; k < s.clusters.size(); ++k) {
            EXPECT_NEAR(s.clusters[k].x, c.clusters[k].x, 1e-14) << c.merge << " " << k;
            EXPECT_NEAR(s.clusters[k].y, c.clusters[k].y, 1e-14);
            EXPECT_EQ(s.clusters[k].charge, c.clusters[k].charge);
        }
    }
}

}  // namespace
}  // namespace kestrin
