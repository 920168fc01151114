/*
 * Exercises the plaquette defect scan of planar Q fields and the 3x3 frame holonomy machinery it
 * is checked against. Test fields are built by writing director angles as doubled-angle Q
 * components, so a ±1/2 core placed at a plaquette centre has a known location, sign and half-turn
 * angle. Single cores, thresholds, degenerate grids, signed zeros and non-finite values probe
 * scan_defects alone. The frame, gauge-fix and loop tests check q_to_frame, planar_q_frame,
 * d2_gauge_fix and loop_holonomy directly. The last test runs the word-parallel scan and
 * scan_disclinations over the same fields and demands matching plaquettes, angles and signs.
 */
#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/fields2d.hpp"
#include "core/internal_fault.hpp"
#include "topology/defect_scan2d.hpp"
#include "topology/frames.hpp"
#include "topology/holonomy.hpp"

using namespace kestrin;
using namespace kestrin::topology;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Stores the doubled angle, so theta and theta + pi give the same Q: a director that turns by a
// half turn around a loop closes up, which is what lets ±1/2 cores exist. Vertex (i, j) occupies
// entries 2k and 2k + 1 with k = i * ny + j.
void set_angle(QField2D& q, std::uint64_t i, std::uint64_t j, double theta, double s = 0.4) {
    const std::size_t k = i * q.ny() + j;
    q.data()[2 * k] = s * std::cos(2 * theta);
    q.data()[2 * k + 1] = s * std::sin(2 * theta);
}

// Director angle theta = sum of charge_c * (polar angle round the centre of
// plaquette c): a +-1/2 core in each listed plaquette.
struct Core {
    double ci, cj, charge;
};

QField2D cores_field(std::uint64_t nx, std::uint64_t ny, std::vector<Core> cores) {
    QField2D q = QField2D::zeros(nx, ny, 1.0);
    for (std::uint64_t i = 0; i < nx; ++i)
        for (std::uint64_t j = 0; j < ny; ++j) {
            double theta = 0;
            // The polar angle is measured from (ci + 0.5, cj + 0.5), where no vertex lies, so
            // atan2 never sees (0, 0); a charge of 0.5 turns theta by pi around loops enclosing
            // that centre.
            for (const Core& c : cores) theta += c.charge * std::atan2(j - (c.cj + 0.5), i - (c.ci + 0.5));
            set_angle(q, i, j, theta);
        }
    return q;
}

// Reduces results to their (i, j) plaquettes so lists from the fast scan and from
// scan_disclinations compare directly, in order.
std::vector<std::pair<std::uint64_t, std::uint64_t>> plaquettes(const std::vector<DefectInfo>& d) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const DefectInfo& x : d) out.emplace_back(x.i, x.j);
    return out;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> plaquettes(const std::vector<Disclination>& d) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const Disclination& x : d) out.emplace_back(x.i, x.j);
    return out;
}

}  // namespace

// ---- single cores ------------------------------------------------------------

struct CoreCase {
    std::uint64_t nx, ny, ci, cj;
    double charge;
    int sign;
};

class HalfCore : public ::testing::TestWithParam<CoreCase> {};

TEST_P(HalfCore, IsFoundInItsPlaquetteWithAHalfTurnAndItsSign) {
    const CoreCase c = GetParam();
    const QField2D q = cores_field(c.nx, c.ny, {{double(c.ci), double(c.cj), c.charge}});
    // pi / 2 sits between the angle 0 of a smooth plaquette and the pi of a half-turn core, so
    // only the core passes.
    const auto found = scan_defects(q, kPi / 2);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].i, c.ci);
    EXPECT_EQ(found[0].j, c.cj);
    EXPECT_NEAR(found[0].angle, kPi, 1e-9);
    EXPECT_EQ(found[0].charge_sign, c.sign);
    // The threshold is strict: a half turn exceeds anything below pi only.
    EXPECT_EQ(scan_defects(q, 3.14).size(), 1u);
    EXPECT_TRUE(scan_defects(q, kPi).empty());
}

// A 2 x 2 grid has exactly one scanned plaquette, (0, 0). ny = 70 gives 69 plaquette columns, more
// than one 64-bit word holds, and cores at columns 63 and 66 lie on either side of that boundary.
INSTANTIATE_TEST_SUITE_P(Cores, HalfCore,
                         ::testing::Values(CoreCase{12, 10, 5, 4, 0.5, 1}, CoreCase{12, 10, 5, 4, -0.5, -1},
                                           CoreCase{9, 9, 0, 0, 0.5, 1}, CoreCase{7, 11, 5, 9, -0.5, -1},
                                           CoreCase{2, 2, 0, 0, 0.5, 1}, CoreCase{3, 70, 1, 66, -0.5, -1},
                                           CoreCase{3, 70, 0, 63, 0.5, 1}));

TEST(ScanDefects, CoresInTheWrappedRowOrColumnOfPlaquettesAreNotScanned) {
    // On 8 x 8 only plaquettes 0 to 6 along each axis are scanned; plaquette 7 would join vertex 7
    // to the wrapped vertex 0, so a core there is not reported.
    EXPECT_TRUE(scan_defects(cores_field(8, 8, {{7, 3, 0.5}}), kPi / 2).empty());
    EXPECT_TRUE(scan_defects(cores_field(8, 8, {{3, 7, -0.5}}), kPi / 2).empty());
}

TEST(ScanDefects, OppositePairKeepsScanOrderAndSigns) {
    // Results come in scan order, by row i first, so the +1/2 core at i = 4 is listed before the
    // -1/2 core at i = 11 although it was given second.
    const auto found = scan_defects(cores_field(16, 16, {{11, 7, -0.5}, {4, 7, 0.5}}), kPi / 2);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].i, 4u);
    EXPECT_EQ(found[0].charge_sign, 1);
    EXPECT_EQ(found[1].i, 11u);
    EXPECT_EQ(found[1].charge_sign, -1);
}

// ---- thresholds and degenerate grids ----------------------------------------

TEST(ScanDefects, ThresholdsOutsideTheRangeOfAngles) {
    const QField2D q = cores_field(6, 7, {{2, 3, 0.5}});
    // 4.0 exceeds pi, the largest angle, so nothing passes the strict comparison.
    EXPECT_TRUE(scan_defects(q, 4.0).empty());
    const auto all = scan_defects(q, -1.0);
    // A negative threshold reports every scanned plaquette: (6 - 1) * (7 - 1) = 30, in row-major
    // order with 6 per row.
    ASSERT_EQ(all.size(), 5u * 6u);
    for (std::size_t n = 0; n < all.size(); ++n) {
        EXPECT_EQ(all[n].i, n / 6);
        EXPECT_EQ(all[n].j, n % 6);
        // Compared exactly: the scan must return acos(-1) itself at the core and 0 itself at every
        // smooth plaquette of this field.
        EXPECT_EQ(all[n].angle, all[n].i == 2 && all[n].j == 3 ? std::acos(-1.0) : 0.0);
    }
}

TEST(ScanDefects, GridsWithoutPlaquettesReportNothing) {
    // With nx or ny below 2 there is no plaquette, so even a threshold of -1, which otherwise
    // reports every plaquette, must give an empty list; axes of 0 vertices are included.
    for (auto [nx, ny] : {std::pair<std::uint64_t, std::uint64_t>{1, 5}, {5, 1}, {0, 0}, {0, 3}}) {
        EXPECT_TRUE(scan_defects(QField2D::uniform(nx, ny, {0.3, 0.1}, 1.0), -1.0).empty()) << nx << "x" << ny;
    }
}

TEST(ScanDefects, UniformFieldsHaveNoDefectsAtAnyNonNegativeThreshold) {
    // Includes the branch cut of atan2 (q2 = +-0, q1 < 0, director along y),
    // the zero field and magnitudes whose squares underflow.
    const std::vector<std::array<double, 2>> values{{0.3, 0.4},  {-0.3, 0.0}, {-0.3, -0.0},      {0.0, -0.2},
                                                    {-0.0, 0.2}, {0.0, 0.0},  {1e-200, -3e-200}, {-2e-160, 0.0}};
    for (const auto& v : values) {
        const QField2D q = QField2D::uniform(9, 70, v, 1.0);
        // Threshold 0 requires each uniform angle to be not above 0 at all, not merely small;
        // squares of 1e-200 underflow to 0, and such values must not produce a winding.
        for (double threshold : {0.0, 1e-12, kPi / 2}) {
            EXPECT_TRUE(scan_defects(q, threshold).empty()) << v[0] << "," << v[1] << " at " << threshold;
        }
    }
}

TEST(ScanDefects, SignedZerosOnTheBranchCutDoNotMakeDefects) {
    // theta = +pi/2 and -pi/2 are one director; frames built from them differ
    // by a half turn that the gauge fix must undo on every edge.
    QField2D q = QField2D::zeros(10, 67, 1.0);
    std::mt19937_64 rng(7);
    for (std::size_t k = 0; k < q.len(); ++k) {
        q.data()[2 * k] = -0.25;
        // With q1 < 0, q2 = +0 or -0 makes atan2 give +pi or -pi, so each director angle is +pi/2
        // or -pi/2 at random; 67 columns also carry plaquette rows across a 64-bit word.
        q.data()[2 * k + 1] = (rng() & 1) ? 0.0 : -0.0;
    }
    EXPECT_TRUE(scan_defects(q, 0.0).empty());
}

TEST(ScanDefects, NonFiniteVerticesSpoilOnlyTheirOwnPlaquettes) {
    for (double bad : {kNan, std::numeric_limits<double>::infinity()}) {
        QField2D q = cores_field(8, 70, {{1, 1, 0.5}});
        // Corrupts q2 of vertex (5, 66), a corner of plaquettes (4, 65), (4, 66), (5, 65) and (5,
        // 66).
        q.data()[2 * (5 * 70 + 66) + 1] = bad;
        const auto all = scan_defects(q, -1.0);
        // Of the 7 * 69 scanned plaquettes only those four are dropped, even at a threshold of -1,
        // while the core at (1, 1) is still found.
        EXPECT_EQ(all.size(), 7u * 69u - 4u);
        for (const DefectInfo& d : all) {
            EXPECT_FALSE((d.i == 4 || d.i == 5) && (d.j == 65 || d.j == 66)) << d.i << "," << d.j;
        }
        const auto found = scan_defects(q, kPi / 2);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(plaquettes(found)[0], std::make_pair(std::uint64_t{1}, std::uint64_t{1}));
    }
}

TEST(ScanDefects, StoredVertexCountMustMatchTheGrid) {
    // A Q field's storage matches its grid by construction; a list of frames
    // is checked against the grid it is scanned on.
    const std::vector<Frame> frames(15, Frame::Identity());
    try {
        // 15 frames against a 4 x 4 grid of 16 vertices; the fault message states the rule.
        scan_disclinations(frames, 4, 4, 0.0);
        FAIL() << "no fault";
    } catch (const InternalFault& e) {
        EXPECT_EQ(std::string(e.what()), "frames.len() must equal nx * ny");
    }
    // nx = 0 asks for 0 frames, which still differs from 15.
    EXPECT_THROW(scan_disclinations(frames, 0, 4, 0.0), InternalFault);
}

// ---- charge sign ---------------------------------------------------------------

TEST(ScanDefects, ChargeSignIsTheDirectorWindingEvenAtQuarterTurnTies) {
    // 2x2 fields whose corner directors turn by a quarter turn give or take a
    // few units of rounding along every edge: the wrap of each step is
    // decided by rounding, and the sign must still be that of the summed
    // wrapped steps of theta, for every plaquette and whatever its angle.
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> start(-kPi, kPi), jitter(-4e-16, 4e-16);
    std::uniform_int_distribution<int> turn(-1, 1);
    int reported = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        QField2D q = QField2D::zeros(2, 2, 1.0);
        double theta = start(rng);
        // With k = i * 2 + j, flat indices 0, 2, 3, 1 walk the corners around the single plaquette
        // in loop order.
        for (std::uint64_t k : {0, 2, 3, 1}) {  // loop order (0,0), (1,0), (1,1), (0,1)
            set_angle(q, k / 2, k % 2, theta, 0.3);
            // Each step of theta is -pi/2, 0 or +pi/2 plus at most 4e-16, so the Q angle 2 theta
            // steps by about -pi, 0 or +pi, and whether a step wraps is decided by that jitter's
            // rounding.
            theta += turn(rng) * kPi / 2 + jitter(rng);
        }
        const auto all = scan_defects(q, -1.0);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].charge_sign, plaquette_charge_sign(q, 0, 0)) << trial;
        // Counting angles above pi / 2 makes the test also require that more than 100 of the 4000
        // trials exercised a half-turn plaquette, not only smooth ones.
        reported += all[0].angle > kPi / 2;
    }
    EXPECT_GT(reported, 100);
}

// ---- frames and gauge fix ------------------------------------------------------

TEST(Frames, QToFrameIsTheProperEigenframeInAscendingOrder) {
    Eigen::Matrix3d m;
    m << 0.4, 0.1, -0.2, 0.3, -0.1, 0.05, -0.2, 0.05, 0.7;  // not symmetric: (m + m^T)/2 is used
    const Eigen::Matrix3d sym = (m + m.transpose()) / 2.0;
    const Frame f = q_to_frame(m);
    EXPECT_TRUE((f.transpose() * f).isApprox(Eigen::Matrix3d::Identity(), 1e-14));
    EXPECT_NEAR(f.determinant(), 1.0, 1e-14);
    const Eigen::Vector3d lambda = Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(sym).eigenvalues();
    // The eigenvalues of this m are distinct, so each eigenvector is fixed up to sign, and column
    // c must pair with the c-th smallest eigenvalue.
    EXPECT_LT(lambda(0), lambda(1));
    EXPECT_LT(lambda(1), lambda(2));
    for (int c = 0; c < 3; ++c) EXPECT_TRUE((sym * f.col(c)).isApprox(lambda(c) * f.col(c), 1e-12)) << c;

    Eigen::Matrix3d bad = sym;
    bad(1, 1) = kNan;
    // A single NaN entry must raise InternalFault instead of yielding a frame.
    EXPECT_THROW(q_to_frame(bad), InternalFault);
}

TEST(Frames, ClosedFormPlanarFrameIsTheEigenframeUpToColumnSigns) {
    const std::vector<std::array<double, 2>> values{{0.3, 0.4},   {-0.3, 0.0},   {-0.3, -0.0},      {0.0, -0.2},
                                                    {-0.5, 0.01}, {-0.5, -1e-9}, {1e-200, -3e-200}, {2e160, 1e160}};
    for (const auto& v : values) {
        const Frame closed = planar_q_frame(v[0], v[1]);
        // Column 2 must be the director at half the Q angle, and the determinant 1 keeps the frame
        // proper; the values cover both signed zeros on the atan2 branch cut, tiny q2 either side
        // of it, and magnitudes whose squares underflow or overflow.
        const double t = std::atan2(v[1], v[0]) / 2;
        EXPECT_NEAR(closed(0, 2), std::cos(t), 1e-15);
        EXPECT_NEAR(closed(1, 2), std::sin(t), 1e-15);
        EXPECT_NEAR(closed.determinant(), 1.0, 1e-15);
        // The eigen solver is compared only at moderate magnitudes; at the 1e-200 and 2e160 scales
        // the closed form alone is checked.
        if (std::hypot(v[0], v[1]) < 1e-100 || std::hypot(v[0], v[1]) > 1e100) continue;
        Eigen::Matrix3d lifted;
        // The 2D Q in the upper-left block of a traceless 3x3 tensor has eigenvalues -|q|, 0 and
        // |q|, so the ascending eigenframe's columns match the closed form up to sign.
        lifted << v[0], v[1], 0, v[1], -v[0], 0, 0, 0, 0;
        const Frame general = q_to_frame(lifted);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(std::abs(closed.col(c).dot(general.col(c))), 1.0, 1e-14) << v[0] << "," << v[1] << " col " << c;
        }
    }
}

TEST(Holonomy, GaugeFixPicksTheBestSignPatternWithEarlierPatternsWinningTies) {
    struct Case {
        std::array<double, 3> overlaps;  // d0, d1, d2 with a = identity
        std::array<double, 3> signs;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The expected patterns are the identity and the three flips of two axes, each keeping a frame
    // proper. Each row expects the largest sum of signed overlaps, earlier patterns winning ties:
    // {-1, 0, 0} sums to 1 under both (-1, -1, 1) and (-1, 1, -1), and the first is expected. With
    // NaN every sum is NaN and the identity stays; with inf and -inf only (1, -1, -1) sums to
    // +inf.
    const std::vector<Case> table{
        {{1, 1, 1}, {1, 1, 1}},           {{-1, -1, 1}, {-1, -1, 1}}, {{-1, 1, -1}, {-1, 1, -1}},
        {{1, -1, -1}, {1, -1, -1}},       {{0, 0, 0}, {1, 1, 1}},     {{-1, 0, 0}, {-1, -1, 1}},
        {{0, 0, -1}, {-1, 1, -1}},        {{kNan, 1, 1}, {1, 1, 1}},  {{inf, -inf, 1}, {1, -1, -1}},
        {{-0.2, 0.9, -0.3}, {-1, 1, -1}},
    };
    for (const Case& c : table) {
        // With a = identity, b's diagonal holds the overlaps of matching columns, so the fixed
        // frame's diagonal must equal each overlap times its chosen sign, compared exactly.
        const Eigen::Matrix3d b = Eigen::Vector3d(c.overlaps[0], c.overlaps[1], c.overlaps[2]).asDiagonal();
        const Frame fixed = d2_gauge_fix(Frame::Identity(), b);
        for (int k = 0; k < 3; ++k) {
            const double expected = c.signs[std::size_t(k)] * c.overlaps[std::size_t(k)];
            if (std::isnan(expected)) {
                EXPECT_TRUE(std::isnan(fixed(k, k)));
            } else {
                EXPECT_EQ(fixed(k, k), expected) << c.overlaps[0] << "," << c.overlaps[1] << "," << c.overlaps[2];
            }
        }
    }
    // A frame with two axes reversed is aligned back onto the original.
    const Frame a = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, -0.5).normalized()).toRotationMatrix();
    for (const Eigen::Vector3d& s :
         {Eigen::Vector3d(-1, -1, 1), Eigen::Vector3d(-1, 1, -1), Eigen::Vector3d(1, -1, -1)}) {
        // a * diag(s) reverses two columns of a, and the fix must choose the same flip again,
        // restoring a to within 1e-15.
        EXPECT_TRUE(d2_gauge_fix(a, a * s.asDiagonal()).isApprox(a, 1e-15));
    }
}

TEST(Holonomy, LoopNeedsTwoFramesAndGoingThereAndBackTurnsNothing) {
    const std::vector<Frame> one(1, Frame::Identity());
    // One frame or none gives no edge to transport along, so both are refused.
    EXPECT_THROW(loop_holonomy(one), InternalFault);
    EXPECT_THROW(loop_holonomy(std::span<const Frame>{}), InternalFault);
    const Frame a = planar_q_frame(0.1, 0.3);
    const std::vector<Frame> back_and_forth{a, planar_q_frame(-0.2, 0.1)};
    // The loop a, b, a crosses one edge and comes straight back, so the product is the identity;
    // 1e-7 allows for acos amplifying rounding near 1.
    EXPECT_NEAR(holonomy_angle(loop_holonomy(back_and_forth)), 0.0, 1e-7);
}

// ---- the word-parallel scan against the 3x3 holonomy ----------------------------

TEST(ScanDefects, AgreesWithTheEigenframeHolonomyOnRandomFieldsAndCores) {
    // Both frame constructions (Eigen's solver and the closed form) through
    // the 3x3 gauge-fixed products. The angles of planar fields are 0 or pi;
    // acos near +-1 turns rounding of 1e-16 into 1e-8, hence the tolerance.
    // Grids of 65 and 130 columns carry plaquette rows across 64-bit words.
    std::vector<QField2D> fields;
    for (auto [nx, ny, seed] :
         {std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>{17, 13, 1}, {6, 65, 2}, {5, 130, 3}, {40, 9, 4}}) {
        // Fixed seeds make the fields reproducible; 65 and 130 columns give 64 and 129 plaquette
        // columns.
        fields.push_back(QField2D::random_perturbation(nx, ny, 1.0, 0.5, seed));
    }
    // An opposite pair plus a third +1/2 core, so the net charge is not zero.
    fields.push_back(cores_field(16, 16, {{4, 7, 0.5}, {11, 7, -0.5}, {8, 2, 0.5}}));
    for (const QField2D& q : fields) {
        const auto eigen_frames = frames_from_tensors(q.to_q3d());
        const auto closed_frames = planar_frames(q);
        const auto fast = scan_defects(q, -1.0);
        const auto by_eigen = scan_disclinations(eigen_frames, q.nx(), q.ny(), -1.0);
        const auto by_closed = scan_disclinations(closed_frames, q.nx(), q.ny(), -1.0);
        // At -1 every scanned plaquette is reported, so the lists must hold all (nx - 1) * (ny -
        // 1) plaquettes in the same order before angles are compared index by index.
        ASSERT_EQ(fast.size(), (q.nx() - 1) * (q.ny() - 1));
        ASSERT_EQ(plaquettes(by_eigen), plaquettes(fast));
        ASSERT_EQ(plaquettes(by_closed), plaquettes(fast));
        for (std::size_t n = 0; n < fast.size(); ++n) {
            EXPECT_NEAR(fast[n].angle, by_eigen[n].angle, 1e-6) << q.nx() << "x" << q.ny() << " #" << n;
            EXPECT_NEAR(fast[n].angle, by_closed[n].angle, 1e-6) << q.nx() << "x" << q.ny() << " #" << n;
            EXPECT_EQ(fast[n].charge_sign, plaquette_charge_sign(q, fast[n].i, fast[n].j));
        }
        const auto found = scan_defects(q, kPi / 2);
        // Every field here must hold at least one plaquette above pi / 2, so the agreement below
        // is not between two empty lists.
        EXPECT_FALSE(found.empty());
        EXPECT_EQ(plaquettes(found), plaquettes(scan_disclinations(eigen_frames, q.nx(), q.ny(), kPi / 2)));
        EXPECT_EQ(plaquettes(found), plaquettes(scan_disclinations(closed_frames, q.nx(), q.ny(), kPi / 2)));
    }
}
