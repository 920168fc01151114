// The pinned Poisson solver on triangulated discs: accuracy against the exact
// paraboloid, harmonic boundary data, the three preconditioners, the
// zero-mean problem without pins, a dense solve, non-finite and extreme
// right-hand sides, a breakdown, the incomplete factor on its own, and
// solves that allocate nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>

#include <Eigen/Dense>

#include "alloc_counter.hpp"
#include "core/internal_fault.hpp"
#include "dec/ichol.hpp"
#include "dec/operators.hpp"
#include "dec/poisson.hpp"
#include "dec/solve_poll.hpp"
#include "disc_fixture.hpp"

namespace kestrin {
using namespace kestrin::dec;
namespace {

constexpr double kRadius = 1.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Disc {
    testing::RingDisc rec;
    Operators ops;
    Eigen::Index n() const { return static_cast<Eigen::Index>(rec.mesh.n_vertices()); }
    // g(x, y) at every vertex.
    template <class G>
    Eigen::VectorXd at_vertices(G g) const {
        Eigen::VectorXd v(n());
        for (Eigen::Index i = 0; i < n(); ++i) v[i] = g(rec.mesh.vertices[static_cast<std::size_t>(i)]);
        return v;
    }
};

// The disc of radius 1 in rings of width h (disc_fixture.hpp); each size is
// built once.
const Disc& disc(double h) {
    static std::map<double, std::unique_ptr<Disc>> cache;
    auto& slot = cache[h];
    if (!slot) {
        auto rec = testing::ring_disc(kRadius, static_cast<std::size_t>(std::lround(kRadius / h)));
        auto ops = Operators::from_mesh_generic(rec.mesh);
        EXPECT_TRUE(ops.has_value());
        slot = std::make_unique<Disc>(Disc{std::move(rec), std::move(*ops)});
    }
    return *slot;
}

PoissonSolver pinned_solver(const Disc& d) { return PoissonSolver::with_dirichlet(d.ops, d.rec.wall); }
PoissonSolver free_solver(const Disc& d) { return PoissonSolver::with_dirichlet(d.ops, {}); }

double max_abs(const Eigen::VectorXd& v) { return v.cwiseAbs().maxCoeff(); }

TEST(Poisson, ParaboloidOnTheDiscConvergesAtSecondOrder) {
    // Laplacian(x) = -4 with x = 0 on the wall: x = a^2 - r^2.
    std::vector<double> errors;
    for (const double h : {0.2, 0.1, 0.05}) {
        const Disc& d = disc(h);
        const PoissonSolver s = pinned_solver(d);
        EXPECT_EQ(s.preconditioner(), Preconditioner::Cholesky);
        const Eigen::VectorXd x = s.solve(Eigen::VectorXd::Constant(d.n(), -4.0));
        const Eigen::VectorXd exact = d.at_vertices([](Point2 p) { return kRadius * kRadius - dot(p, p); });
        for (const std::size_t b : d.rec.wall) EXPECT_EQ(x[static_cast<Eigen::Index>(b)], 0.0);
        errors.push_back(max_abs(x - exact));
    }
    // Measured: 8.6e-3, 2.1e-3, 5.5e-4, the largest error next to the wall
    // (a halving gains 4.2x, then 3.7x).
    EXPECT_LT(errors[0], 0.02);
    for (std::size_t k = 1; k < errors.size(); ++k) EXPECT_GT(errors[k - 1] / errors[k], 2.5) << k;
    EXPECT_GT(errors[0] / errors[2], 10.0);
}

TEST(Poisson, LinearWallValuesComeBackLinear) {
    // A linear function is harmonic and the discrete operator reproduces it;
    // only the pinned entries of `values` may be read (NaN elsewhere).
    const Disc& d = disc(0.1);
    const PoissonSolver s = pinned_solver(d);
    const Eigen::VectorXd linear = d.at_vertices([](Point2 p) { return 1.0 + 2.0 * p.x - 3.0 * p.y; });
    Eigen::VectorXd values = Eigen::VectorXd::Constant(d.n(), kNaN);
    for (const std::size_t b : d.rec.wall) values[static_cast<Eigen::Index>(b)] = linear[static_cast<Eigen::Index>(b)];
    const Eigen::VectorXd x = s.solve_with_boundary(Eigen::VectorXd::Zero(d.n()), values, 1e-12);
    EXPECT_LT(max_abs(x - linear), 1e-9);
    for (const std::size_t b : d.rec.wall)
        EXPECT_EQ(x[static_cast<Eigen::Index>(b)], linear[static_cast<Eigen::Index>(b)]);
}

TEST(Poisson, EveryPreconditionerGivesTheSameSolution) {
    const Disc& d = disc(0.1);
    const Eigen::VectorXd f = d.at_vertices([](Point2 p) { return 1.0 + p.x * p.y + 0.5 * p.x; });
    for (const bool pins : {true, false}) {
        PoissonSolver s = pins ? pinned_solver(d) : free_solver(d);
        std::map<Preconditioner, std::pair<Eigen::VectorXd, std::size_t>> got;
        for (const Preconditioner p : {Preconditioner::Cholesky, Preconditioner::IChol, Preconditioner::Jacobi}) {
            ASSERT_TRUE(s.has(p));
            s.force_preconditioner(p);
            got[p] = s.solve_from(f, nullptr, 1e-12);
        }
        const Eigen::VectorXd& ref = got[Preconditioner::Cholesky].first;
        for (const auto& [p, r] : got) EXPECT_LT(max_abs(r.first - ref), 1e-9 * max_abs(ref)) << pins;
        // A complete factor of a nearby matrix needs far fewer iterations.
        EXPECT_LT(got[Preconditioner::Cholesky].second, 10u) << pins;
        EXPECT_LT(got[Preconditioner::IChol].second, got[Preconditioner::Jacobi].second) << pins;
    }
}

TEST(Poisson, WithoutPinsTheSolutionHasZeroMeanAndAnExactWarmStartTakesNoIteration) {
    const Disc& d = disc(0.1);
    // A source with non-zero mean: only its zero-mean part is solvable.
    const Eigen::VectorXd f = d.at_vertices([](Point2 p) { return 0.7 + p.x - p.y * p.y; });
    const PoissonSolver s = free_solver(d);
    const auto [x, iterations] = s.solve_from(f, nullptr, 1e-10);
    EXPECT_GT(iterations, 0u);
    EXPECT_LT(std::abs(x.mean()), 1e-14 * max_abs(x));
    Eigen::VectorXd b = -d.ops.star0.cwiseProduct(f);
    b.array() -= b.mean();
    EXPECT_LT((s.stiffness() * x - b).norm(), 1e-8 * b.norm());
    for (const bool pins : {true, false}) {
        const PoissonSolver t = pins ? pinned_solver(d) : free_solver(d);
        const Eigen::VectorXd solution = t.solve_from(f, nullptr, 1e-12).first;
        const auto [again, n_again] = t.solve_from(f, &solution, 1e-10);
        EXPECT_EQ(n_again, 0u) << pins;
        EXPECT_LT(max_abs(again - solution), 1e-14 * max_abs(solution)) << pins;
    }
}

TEST(Poisson, NonFiniteDataStopsAtOnceAndShowsInTheResult) {
    const Disc& d = disc(0.2);
    const Eigen::Index free_vertex = d.n() - 1;  // the centre; the wall comes first
    const PoissonSolver pinned = pinned_solver(d), unpinned = free_solver(d);
    const Eigen::VectorXd ones = Eigen::VectorXd::Ones(d.n());
    for (const double bad : {kNaN, std::numeric_limits<double>::infinity()}) {
        Eigen::VectorXd f = ones;
        f[free_vertex] = bad;
        for (const PoissonSolver* s : {&pinned, &unpinned}) {
            CgWorkspace ws;
            Eigen::VectorXd x;
            const CgOutcome out = s->solve_into(f, x, false, 1e-10, ws);
            EXPECT_EQ(out.iterations, 0u);
            EXPECT_TRUE(out.non_finite);
            EXPECT_TRUE(std::isnan(x[free_vertex]));
            EXPECT_TRUE(std::isnan(x[0]) == s->pinned().empty());
        }
        CgWorkspace ws;
        Eigen::VectorXd x;
        const CgOutcome out = pinned.solve_with_boundary_into(f, ones, 1e-10, x, ws);
        EXPECT_EQ(out.iterations, 0u);
        EXPECT_TRUE(out.non_finite);
        EXPECT_TRUE(std::isnan(x[free_vertex]));
        EXPECT_EQ(x[0], 1.0);
    }
    // A NaN in the warm start makes the first residual non-finite: the
    // iterate is kept as it is and reported.
    CgWorkspace ws;
    Eigen::VectorXd x = Eigen::VectorXd::Zero(d.n());
    x[free_vertex] = kNaN;
    const CgOutcome out = pinned.solve_into(ones, x, true, 1e-10, ws);
    EXPECT_EQ(out.iterations, 0u);
    EXPECT_TRUE(out.non_finite);
    EXPECT_TRUE(std::isnan(x[free_vertex]));
    // A finite warm start of 1e200: its residual norm is still finite
    // (recomputed scaled), but p.Ap overflows in the first iteration, which
    // stops with the warm start untouched.
    x.setConstant(1e200);
    const CgOutcome overflow = pinned.solve_into(ones, x, true, 1e-10, ws);
    EXPECT_EQ(overflow.iterations, 1u);
    EXPECT_TRUE(overflow.non_finite);
    EXPECT_EQ(x[free_vertex], 1e200);
}

// A monitor that answers every poll with `go_on`, counting the polls.
struct Answer final : RunMonitor {
    explicit Answer(bool go) : go_on(go) {}
    bool go_on;
    int polls = 0;
    bool poll() override { return ++polls, go_on; }
    bool non_finite(std::uint64_t, double) override { return true; }
};

TEST(Poisson, ThePollStopsTheLoopAndOtherwiseChangesNothing) {
    const Disc& d = disc(0.2);
    PoissonSolver s = pinned_solver(d);
    s.force_preconditioner(Preconditioner::Jacobi);
    const Eigen::VectorXd f = Eigen::VectorXd::Ones(d.n());
    CgWorkspace ws;
    Eigen::VectorXd plain, polled, stopped;
    const CgOutcome a = s.solve_into(f, plain, false, 1e-10, ws);
    // Asked whenever the pacer reads the clock (no interval), answered "go
    // on": the same bits.
    Answer go(true);
    SolvePoll every(&go, std::chrono::nanoseconds(0));
    const CgOutcome b = s.solve_into(f, polled, false, 1e-10, ws, &every);
    EXPECT_EQ(b.iterations, a.iterations);
    EXPECT_GT(go.polls, 0);
    EXPECT_EQ(polled, plain);
    EXPECT_FALSE(a.cancelled || b.cancelled);
    // Answered "stop" at the first iteration: no iteration, and the poll is
    // not asked again.
    Answer halt(false);
    SolvePoll first(&halt, std::chrono::nanoseconds(0));
    const CgOutcome c = s.solve_into(f, stopped, false, 1e-300, ws, &first);
    EXPECT_TRUE(c.cancelled);
    EXPECT_EQ(c.iterations, 0u);
    EXPECT_TRUE(first.stop());
    EXPECT_EQ(halt.polls, 1);
}

TEST(Poisson, HugeAndTinyRightHandSidesScaleTheSolution) {
    // 1e200 squares to inf: an unscaled threshold would be +inf and the warm
    // start would come back as converged; 1e-200 would look like a breakdown.
    const Disc& d = disc(0.2);
    const Eigen::VectorXd f = d.at_vertices([](Point2 p) { return 1.0 + p.x; });
    const Eigen::VectorXd wall = d.at_vertices([](Point2 p) { return 2.0 - p.y; });
    for (const bool pins : {true, false}) {
        const PoissonSolver s = pins ? pinned_solver(d) : free_solver(d);
        const Eigen::VectorXd ref = s.solve_from(f, nullptr, 1e-12).first;
        for (const double scale : {1e200, 1e-200}) {
            CgWorkspace ws;
            Eigen::VectorXd x = Eigen::VectorXd::Constant(d.n(), 0.5 * scale);
            const CgOutcome out = s.solve_into(scale * f, x, true, 1e-12, ws);
            EXPECT_FALSE(out.non_finite);
            EXPECT_GT(out.iterations, 0u);
            EXPECT_LT(max_abs(x / scale - ref), 1e-9 * max_abs(ref)) << pins << " " << scale;
            if (!pins) continue;
            const Eigen::VectorXd u = s.solve_with_boundary(f, wall, 1e-12);
            const Eigen::VectorXd v = s.solve_with_boundary(scale * f, scale * wall, 1e-12);
            EXPECT_LT(max_abs(v / scale - u), 1e-9 * max_abs(u)) << scale;
        }
    }
}

TEST(Poisson, AgreesWithADenseSolveWithAndWithoutPins) {
    // Pinned: the free block of K against -M f. Without pins K is singular
    // on the constants: (K + 1 1^T) x = b - mean(b) has the zero-mean
    // solution, since 1^T K = 0 makes 1^T x vanish.
    const Disc& d = disc(0.2);
    const Eigen::VectorXd f = d.at_vertices([](Point2 p) { return std::cos(2.0 * p.x) + p.y; });
    const Eigen::VectorXd b = -d.ops.star0.cwiseProduct(f);
    for (const bool pins : {true, false}) {
        const PoissonSolver s = pins ? pinned_solver(d) : free_solver(d);
        Eigen::MatrixXd a = Eigen::MatrixXd(s.stiffness());
        Eigen::VectorXd rhs = b;
        if (pins) {
            for (const std::size_t i : s.pinned()) {
                const auto k = static_cast<Eigen::Index>(i);
                a.row(k).setZero();
                a.col(k).setZero();
                a(k, k) = 1.0;
                rhs[k] = 0.0;
            }
        } else {
            a.array() += 1.0;
            rhs.array() -= rhs.mean();
        }
        const Eigen::VectorXd exact = a.ldlt().solve(rhs);
        const Eigen::VectorXd x = s.solve_from(f, nullptr, 1e-13).first;
        EXPECT_LT(max_abs(x - exact), 1e-10 * max_abs(exact)) << pins;
    }
}

TEST(Poisson, ABreakdownIsReportedNotReturnedAsASolution) {
    // An operator CG cannot handle, diag(1, -1, 1) with unit masses and the
    // last vertex pinned: with Jacobi scaling p = (-1, 1, 0) for
    // f = (1, 1, 0), and p.Ap = 0 while the residual is still whole.
    Operators ops;
    ops.laplace_beltrami = SparseMatrix(3, 3);
    ops.laplace_beltrami.insert(0, 0) = 1.0;
    ops.laplace_beltrami.insert(1, 1) = -1.0;
    ops.laplace_beltrami.insert(2, 2) = 1.0;
    ops.star0 = Eigen::Vector3d::Ones();
    PoissonSolver s = PoissonSolver::with_dirichlet(ops, {2});
    s.force_preconditioner(Preconditioner::Jacobi);
    CgWorkspace ws;
    Eigen::VectorXd x;
    const CgOutcome out = s.solve_into(Eigen::Vector3d(1.0, 1.0, 0.0), x, false, 1e-10, ws);
    EXPECT_TRUE(out.broke_down);
    EXPECT_FALSE(out.non_finite);
    EXPECT_EQ(out.iterations, 1u);
}

TEST(Poisson, ARightHandSideBelowTheNormalRangeIsSolved) {
    // b of order 2^-1040: the scale factor 2^1040 is no double, so the
    // scaling goes entry by entry; the answer is that of b rounded to the
    // subnormal grid (about nine digits here).
    const Disc& d = disc(0.2);
    const Eigen::VectorXd f = d.at_vertices([](Point2 p) { return 1.0 + p.x; });
    const Eigen::VectorXd wall = d.at_vertices([](Point2 p) { return 2.0 - p.y; });
    for (const bool pins : {true, false}) {
        const PoissonSolver s = pins ? pinned_solver(d) : free_solver(d);
        const Eigen::VectorXd ref = s.solve_from(f, nullptr, 1e-12).first;
        Eigen::VectorXd tiny = f, x;
        for (double& v : tiny) v = std::ldexp(v, -1034);
        CgWorkspace ws;
        const CgOutcome out = s.solve_into(tiny, x, false, 1e-12, ws);
        EXPECT_FALSE(out.non_finite) << pins;
        for (double& v : x) v = std::ldexp(v, 1034);
        EXPECT_LT(max_abs(x - ref), 1e-6 * max_abs(ref)) << pins;
        if (!pins) continue;
        Eigen::VectorXd tiny_wall = wall;
        for (double& v : tiny_wall) v = std::ldexp(v, -1034);
        Eigen::VectorXd y = s.solve_with_boundary(tiny, tiny_wall, 1e-12);
        for (double& v : y) v = std::ldexp(v, 1034);
        const Eigen::VectorXd u = s.solve_with_boundary(f, wall, 1e-12);
        EXPECT_LT(max_abs(y - u), 1e-6 * max_abs(u));
    }
}

TEST(Poisson, VertexInNoTriangleKeepsTheCompleteFactor) {
    // An unused vertex has an empty row; the factors give it a unit diagonal
    // and the solution elsewhere is unchanged (it stays 0 there).
    const Disc& d = disc(0.2);
    auto vertices = d.rec.mesh.vertices;
    vertices.push_back({5.0, 5.0});
    const Mesh m = Mesh::from_triangles(std::move(vertices), d.rec.mesh.triangles);
    const auto ops = Operators::from_mesh_generic(m);
    ASSERT_TRUE(ops.has_value());
    const PoissonSolver s = PoissonSolver::with_dirichlet(*ops, d.rec.wall);
    EXPECT_EQ(s.preconditioner(), Preconditioner::Cholesky);
    EXPECT_TRUE(s.has(Preconditioner::IChol));
    const Eigen::VectorXd f = d.at_vertices([](Point2 p) { return 1.0 + p.x; });
    Eigen::VectorXd g(d.n() + 1);
    g << f, 3.0;
    const Eigen::VectorXd ref = pinned_solver(d).solve(f);
    const Eigen::VectorXd x = s.solve(g);
    EXPECT_LT(max_abs(x.head(d.n()) - ref), 1e-9 * max_abs(ref));
    EXPECT_EQ(x[d.n()], 0.0);
}

TEST(Poisson, SolvesAllocateNothingOnceSized) {
    const Disc& d = disc(0.2);
    const Eigen::VectorXd f = d.at_vertices([](Point2 p) { return 1.0 + p.x * p.y; });
    const Eigen::VectorXd wall = d.at_vertices([](Point2 p) { return p.x; });
    for (const bool pins : {true, false}) {
        PoissonSolver s = pins ? pinned_solver(d) : free_solver(d);
        for (const Preconditioner p : {Preconditioner::Cholesky, Preconditioner::IChol, Preconditioner::Jacobi}) {
            s.force_preconditioner(p);
            CgWorkspace ws;
            Eigen::VectorXd x, y;
            s.solve_into(f, x, false, 1e-10, ws);
            if (pins) s.solve_with_boundary_into(f, wall, 1e-10, y, ws);
            x *= 0.9;
            const testing::AllocationCounter allocations;
            const CgOutcome warm = s.solve_into(f, x, true, 1e-10, ws);
            const CgOutcome cold = s.solve_into(f, x, false, 1e-10, ws);
            if (pins) s.solve_with_boundary_into(f, wall, 1e-10, y, ws);
            EXPECT_EQ(allocations.heap_count(), 0) << pins << static_cast<int>(p);
            EXPECT_GT(warm.iterations, 0u);
            EXPECT_GT(cold.iterations, 0u);
        }
    }
}

TEST(Poisson, MisusedInputsAreInternalFaults) {
    const Disc& d = disc(0.2);
    const std::size_t n = d.rec.mesh.n_vertices();
    EXPECT_THROW((PoissonSolver::with_dirichlet(d.ops, {0, n})), InternalFault);
    const PoissonSolver pinned = pinned_solver(d), unpinned = free_solver(d);
    EXPECT_THROW(pinned.solve(Eigen::VectorXd::Zero(d.n() - 1)), InternalFault);
    EXPECT_THROW(pinned.solve_with_boundary(Eigen::VectorXd::Zero(d.n()), Eigen::VectorXd::Zero(2), 1e-10),
                 InternalFault);
    try {
        unpinned.solve_with_boundary(Eigen::VectorXd::Zero(d.n()), Eigen::VectorXd::Zero(d.n()), 1e-10);
        ADD_FAILURE() << "no fault";
    } catch (const InternalFault& e) {
        EXPECT_STREQ(e.what(), "solve_with_boundary needs a Dirichlet set");
    }
}

TEST(IChol, FactorsShiftsOrGivesUp) {
    // The 1D Laplacian (tridiagonal: no fill, so IC(0) is exact), entered
    // with both triangles and its diagonal split in two halves.
    std::vector<MatrixTriple> tri;
    const std::size_t n = 6;
    for (std::size_t i = 0; i < n; ++i) {
        tri.push_back({i, i, 1.0});
        tri.push_back({i, i, 1.0});
        if (i > 0) tri.push_back({i, i - 1, -1.0}), tri.push_back({i - 1, i, -1.0});
    }
    const auto exact = IChol::factor(n, tri);
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->alpha(), 0.0);
    Eigen::MatrixXd a = Eigen::MatrixXd::Zero(n, n);
    for (const MatrixTriple& t : tri) a(static_cast<Eigen::Index>(t.row), static_cast<Eigen::Index>(t.col)) += t.value;
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(n, -1.0, 2.0);
    EXPECT_LT(max_abs(exact->apply(a * x) - x), 1e-13);

    // Indefinite [[1, 2], [2, 1]]: the first shift that factors is the one
    // with (1 + alpha)^2 > 4, alpha = 1e-3 * 2^10.
    const std::vector<MatrixTriple> indefinite{{0, 0, 1.0}, {1, 0, 2.0}, {1, 1, 1.0}};
    const auto shifted = IChol::factor(2, indefinite);
    ASSERT_TRUE(shifted.has_value());
    EXPECT_EQ(shifted->alpha(), 1e-3 * 1024.0);

    // Row 1 has no diagonal: a zero one is appended and no shift can help.
    const std::vector<MatrixTriple> no_diagonal{{0, 0, 2.0}, {1, 0, -1.0}, {2, 2, 1.0}};
    EXPECT_FALSE(IChol::factor(3, no_diagonal).has_value());
    EXPECT_THROW((IChol::factor(2, std::vector<MatrixTriple>{{2, 0, 1.0}})), InternalFault);
}

}  // namespace
}  // namespace kestrin
