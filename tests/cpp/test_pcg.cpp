// The shared conjugate-gradient loop on small dense systems: fixed rows as
// boundary data, exact power-of-two scaling of right-hand sides out of
// scale (subnormal ones included), the non-finite policy and a breakdown.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <Eigen/Dense>

#include "dec/pcg.hpp"

namespace kestrin {
using namespace kestrin::dec;
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A dense system with identity rows on the fixed rows and Jacobi scaling
// (`diag` holds the divisors, 1 on fixed rows).
struct Dense {
    Eigen::MatrixXd a;
    Eigen::VectorXd diag;
    std::vector<std::uint8_t> rows_fixed;
    void apply(const Eigen::VectorXd& p, Eigen::VectorXd& q) const { q.noalias() = a * p; }
    void precondition(const Eigen::VectorXd& r, Eigen::VectorXd& z) const { z = r.cwiseQuotient(diag); }
    void project(Eigen::VectorXd&) const {}
    double dot(const Eigen::VectorXd& u, const Eigen::VectorXd& v) const { return dot_in_order(u, v); }
    const std::vector<std::uint8_t>& fixed() const { return rows_fixed; }
};
static_assert(CgSystem<Dense>);

// The 1D operator m I + c K on n points, K the second-difference stiffness,
// the two ends fixed: their unknowns are the boundary data the neighbouring
// free rows read.
Dense chain(Eigen::Index n) {
    Dense s;
    s.a = Eigen::MatrixXd::Zero(n, n);
    s.diag = Eigen::VectorXd::Ones(n);
    s.rows_fixed.assign(static_cast<std::size_t>(n), 0);
    s.rows_fixed.front() = s.rows_fixed.back() = 1;
    for (Eigen::Index i = 0; i < n; ++i) {
        if (s.rows_fixed[static_cast<std::size_t>(i)]) {
            s.a(i, i) = 1.0;
            continue;
        }
        const double m = 0.5 + 0.1 * static_cast<double>(i), c = 3.0;
        s.a(i, i) = m + 2.0 * c;
        s.a(i, i - 1) = s.a(i, i + 1) = -c;
        s.diag[i] = s.a(i, i);
    }
    return s;
}

struct Solved {
    Eigen::VectorXd x;
    CgOutcome out;
};

Solved solve(const Dense& s, const Eigen::VectorXd& b, Eigen::VectorXd x, double tol = 1e-13) {
    CgWorkspace ws;
    ws.resize(static_cast<std::size_t>(b.size()));
    ws.b = b;
    const CgOutcome out = pcg_solve(s, x, true, tol, 100, ws);
    return {std::move(x), out};
}

TEST(Pcg, FreeRowsAreSolvedAndFixedRowsKeptAsBoundaryData) {
    const Dense s = chain(9);
    Eigen::VectorXd b = Eigen::VectorXd::LinSpaced(9, 1.0, -2.0), x0 = Eigen::VectorXd::Zero(9);
    x0[0] = 0.75;
    x0[8] = -1.5;
    b[0] = b[8] = 123.0;  // the fixed rows of b are never the answer
    const Solved got = solve(s, b, x0);
    EXPECT_GT(got.out.iterations, 0u);
    EXPECT_FALSE(got.out.non_finite || got.out.broke_down || got.out.cancelled);
    EXPECT_EQ(got.x[0], 0.75);
    EXPECT_EQ(got.x[8], -1.5);
    // The free block with the boundary values moved to the right-hand side.
    const Eigen::MatrixXd inner = s.a.block(1, 1, 7, 7);
    const Eigen::VectorXd rhs = b.segment(1, 7) - s.a.block(1, 0, 7, 9) * x0;
    const Eigen::VectorXd exact = inner.ldlt().solve(rhs);
    EXPECT_LT((got.x.segment(1, 7) - exact).cwiseAbs().maxCoeff(), 1e-12 * exact.cwiseAbs().maxCoeff());
}

TEST(Pcg, RightHandSidesOutOfScaleAreSolvedScaledByAPowerOfTwo) {
    // Scaling by 2^k commutes with every step of the loop, so data out of
    // scale gives the ordinary answer times 2^k to the bit; below the normal
    // range (2^-1040) b itself is rounded, so only to its precision. There
    // 2^-e = 2^1040 is no double: the scaling goes entry by entry.
    const Dense s = chain(9);
    const Eigen::VectorXd b = Eigen::VectorXd::LinSpaced(9, 0.3, 1.7), cold = Eigen::VectorXd::Zero(9);
    const Solved ref = solve(s, b, cold);
    for (const int k : {900, 300, -300, -900, -1040}) {
        Eigen::VectorXd bk = b;
        scale_by_power_of_two(bk, k);
        const Solved got = solve(s, bk, cold);
        EXPECT_FALSE(got.out.non_finite || got.out.broke_down) << k;
        Eigen::VectorXd back = got.x;
        scale_by_power_of_two(back, -k);
        if (k >= -900) {
            EXPECT_EQ(got.out.iterations, ref.out.iterations) << k;
            EXPECT_EQ(back, ref.x) << k;
        } else {
            EXPECT_LT((back - ref.x).cwiseAbs().maxCoeff(), 1e-6 * ref.x.cwiseAbs().maxCoeff());
        }
    }
}

TEST(Pcg, NonFiniteRightHandSideLeavesNaNInTheFreeUnknownsOnly) {
    const Dense s = chain(5);
    for (const double bad : {kNaN, std::numeric_limits<double>::infinity()}) {
        Eigen::VectorXd b = Eigen::VectorXd::Ones(5);
        b[2] = bad;
        const Solved got = solve(s, b, Eigen::VectorXd::Constant(5, 2.0));
        EXPECT_EQ(got.out.iterations, 0u);
        EXPECT_TRUE(got.out.non_finite);
        EXPECT_EQ(got.x[0], 2.0);
        EXPECT_EQ(got.x[4], 2.0);
        for (Eigen::Index i = 1; i < 4; ++i) EXPECT_TRUE(std::isnan(got.x[i])) << i;
    }
}

TEST(Pcg, AVanishingPApIsABreakdownNotASolution) {
    // Indefinite diag(1, -1) from x = 0, b = (1, 1): p = r and p.Ap = 0.
    Dense s;
    s.a = Eigen::Vector2d(1.0, -1.0).asDiagonal();
    s.diag = Eigen::Vector2d::Ones();
    s.rows_fixed.assign(2, 0);
    const Solved got = solve(s, Eigen::Vector2d(1.0, 1.0), Eigen::Vector2d::Zero());
    EXPECT_TRUE(got.out.broke_down);
    EXPECT_FALSE(got.out.non_finite);
    EXPECT_EQ(got.out.iterations, 1u);
    EXPECT_EQ(got.x, Eigen::Vector2d::Zero());
}

TEST(Pcg, TheOverflowSafeNormKeepsThePlainBitsAndRescalesOnOverflow) {
    const Eigen::Vector3d plain(3.0, 4.0, 12.0);
    EXPECT_EQ(safe_norm(plain, dot_in_order(plain, plain)), 13.0);
    const Eigen::Vector3d big = plain * 1e300;
    EXPECT_DOUBLE_EQ(safe_norm(big, dot_in_order(big, big)), 13e300);
    const Eigen::Vector3d bad(1.0, std::numeric_limits<double>::infinity(), 1e300);
    EXPECT_FALSE(std::isfinite(safe_norm(bad, dot_in_order(bad, bad))));
}

}  // namespace
}  // namespace kestrin
