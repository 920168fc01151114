// The BECH 3D step (one fused sweep between two rounds of transforms, the
// flow of the new Q and phi's spectrum carried to the next step) against the
// plain composition of its building blocks, one field-wide pass after
// another: Stokes solve, right-hand side, Euler update, noise, Cahn-Hilliard
// step. The two differ by rounding only: the sweep evaluates the co-rotation
// as A Q + (A Q)^T and divides the differences once, and the carried
// spectrum of phi is the transform of phi up to the rounding of the round
// trip. Within the step, the bits depend neither on the thread count nor on
// where a vertex falls in the vector blocks of a row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <utility>
#include <vector>

#include "core/fields3d.hpp"
#include "core/parallel.hpp"
#include "core/params3d.hpp"
#include "fd/kernels/bech_update3d.hpp"
#include "fd/kernels/beris_edwards3d.hpp"
#include "fd/kernels/cahn_hilliard3d.hpp"
#include "fd/kernels/stokes3d.hpp"
#include "fd/runs/steps3d.hpp"

namespace kestrin {
using namespace kestrin::fd;
namespace {

// The step as a sequence of field-wide passes, as it was composed before
// the passes were fused.
class PlainBech3D {
public:
    explicit PlainBech3D(const ActiveNematicParams3D& p, const Grid3D& g) : p_(p), stokes_(g), ch_(g) {}

    void advance(BechState3D& s) {
        const double t = static_cast<double>(counter_) * p_.dt;
        stokes_.solve(s.q, p_, u_new_);
        beris_edwards_rhs_3d_into(s.q, &u_new_, p_, t, rhs_);
        euler_update_3d(s.q, rhs_, p_.dt);
        add_step_noise_3d(s.q, p_.noise_amp, p_.dt, counter_, kBechNoiseStream);
        ch_.step(s.phi, s.q, p_, p_.dt, s.phi);
        std::swap(s.u, u_new_);
        ++counter_;
    }

private:
    ActiveNematicParams3D p_;
    std::uint64_t counter_ = 0;
    StokesWorkspace3D stokes_;
    CahnHilliardWorkspace3D ch_;
    QField3D rhs_;
    VelocityField3D u_new_;
};

struct BechCase {
    std::uint64_t nx, ny, nz;
    double dx, noise_amp, b_landau, chi_a;
};

void PrintTo(const BechCase& c, std::ostream* os) {
    *os << c.nx << "x" << c.ny << "x" << c.nz << " dx " << c.dx << " noise " << c.noise_amp << " b " << c.b_landau
        << " chi_a " << c.chi_a;
}

ActiveNematicParams3D params_of(const BechCase& c) {
    ActiveNematicParams3D p = ActiveNematicParams3D::default_test();
    p.nx = c.nx, p.ny = c.ny, p.nz = c.nz, p.dx = c.dx;
    p.noise_amp = c.noise_amp;
    p.b_landau = c.b_landau;
    p.chi_a = c.chi_a;  // with b0 = 1: a field rotating in the x-y plane
    p.chi_ms = 0.8;
    return p;
}

BechState3D initial_state(const BechCase& c, std::uint64_t seed) {
    const QField3D q = *QField3D::random_perturbation(c.nx, c.ny, c.nz, c.dx, 0.3, seed);
    ScalarField3D phi(q.grid());
    for (std::size_t k = 0; k < phi.len(); ++k) phi.data()[k] = 0.2 + 0.3 * std::sin(0.37 * static_cast<double>(k));
    return {q, phi, VelocityField3D(q.grid())};
}

// Largest |a - b| over the largest |b|.
template <class F>
double relative_difference(const F& a, const F& b) {
    double diff = 0.0, scale = 0.0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        diff = std::max(diff, std::abs(a.values()[i] - b.values()[i]));
        scale = std::max(scale, std::abs(b.values()[i]));
    }
    return diff / scale;
}

template <class F>
bool same_bits(const F& a, const F& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The step's results against the plain composition, relative to each field's
// largest value. The co-rotation and the divided differences round
// differently in the sweep (a few units in the last place of a right-hand
// side), and phi's carried spectrum differs from phi's transform by the
// round trip's rounding; over six steps the fields stay within 1e-14 of
// their largest value (observed: at most 9e-16 for Q and u, 2e-15 for phi).
constexpr double kRoundingTolerance = 1e-14;

class BechStep3D : public ::testing::TestWithParam<BechCase> {};

TEST_P(BechStep3D, EqualsThePlainCompositionToRounding) {
    const BechCase c = GetParam();
    const ActiveNematicParams3D p = params_of(c);
    BechState3D fused = initial_state(c, 11), plain = initial_state(c, 11);
    Cartesian3DBech step(p);
    PlainBech3D reference(p, fused.q.grid());
    for (int i = 0; i < 6; ++i) {
        step.advance(fused);
        reference.advance(plain);
    }
    EXPECT_LT(relative_difference(fused.q, plain.q), kRoundingTolerance);
    EXPECT_LT(relative_difference(fused.phi, plain.phi), kRoundingTolerance);
    EXPECT_LT(relative_difference(fused.u, plain.u), kRoundingTolerance);
    // The mean of phi is carried in its mean mode, which the ETD update
    // moves only by dt times the mean of N's -k^2 factor: zero.
    EXPECT_NEAR(fused.phi.mean(), initial_state(c, 11).phi.mean(), 1e-14);
}

// Rows of 10 (vectors and a last block overlapping the one before), 8, 5 and
// 1 (one vertex at a time where a vector is wider), spacings whose 2 dx is
// not a power of two, noise, the cubic term and a rotating field.
INSTANTIATE_TEST_SUITE_P(GridsAndTerms, BechStep3D,
                         ::testing::Values(BechCase{12, 10, 10, 1.0, 0.0, 0.0, 0.0},
                                           BechCase{9, 10, 8, 0.7, 0.02, 0.3, 0.5},
                                           BechCase{8, 7, 5, 1.3, 0.01, 0.0, 0.5},
                                           BechCase{6, 5, 1, 1.0, 0.0, 0.2, 0.0},
                                           BechCase{5, 6, 19, 0.9, 0.0, 0.0, 0.0}));

TEST(BechStep3D, TheFirstStepsFlowIsTheStokesSolveOfTheInitialQ) {
    // 2 dx a power of two: the sweep's force is the solve's, bit for bit.
    const BechCase c{10, 12, 14, 1.0, 0.0, 0.0, 0.0};
    BechState3D s = initial_state(c, 5);
    const VelocityField3D want = stokes_solve_3d(s.q, params_of(c));
    Cartesian3DBech step(params_of(c));
    step.advance(s);
    EXPECT_TRUE(same_bits(s.u, want));
}

// Runs with one thread and with two give the same bits; the grid is large
// enough for the sweep and the rounds of transforms to be cut into chunks
// (the sweep's chunks start their own copies of the noise generator), with
// rows of 20 that end in an overlapping block.
TEST(BechStep3D, SameBitsOnOneAndTwoThreads) {
    const BechCase c{32, 24, 20, 0.7, 0.02, 0.3, 0.5};
    const ActiveNematicParams3D p = params_of(c);
    auto run = [&](std::size_t threads) {
        set_parallel_threads(threads);
        BechState3D s = initial_state(c, 3);
        Cartesian3DBech step(p);
        for (int i = 0; i < 4; ++i) step.advance(s);
        set_parallel_threads(0);
        return s;
    };
    set_parallel_threads(2);
    const std::size_t rows = c.nx * c.ny;
    ASSERT_GT(parallel_chunks(rows, rows, kBechSweepNsPerVertex * static_cast<double>(c.nz)), 1u);
    const BechState3D one = run(1), two = run(2);
    EXPECT_TRUE(same_bits(one.q, two.q));
    EXPECT_TRUE(same_bits(one.phi, two.phi));
    EXPECT_TRUE(same_bits(one.u, two.u));
}

// The step carries the flow of the Q it made, and phi's spectrum, to its next
// call; a call with another state must not take them. Two states stepped in
// turn by one step object give the Q and flow of two step objects bit for
// bit (the flow is solved again from each state's Q), and phi to rounding
// (transformed again instead of carried).
TEST(BechStep3D, AnotherStateGetsItsOwnFlowAndSpectrum) {
    const BechCase c{8, 10, 12, 1.0, 0.0, 0.0, 0.0};
    const ActiveNematicParams3D p = params_of(c);
    BechState3D a = initial_state(c, 1), b = initial_state(c, 2);
    BechState3D a_alone = initial_state(c, 1), b_alone = initial_state(c, 2);
    Cartesian3DBech shared(p), own_a(p), own_b(p);
    for (int i = 0; i < 4; ++i) {
        shared.advance(a);
        shared.advance(b);
        own_a.advance(a_alone);
        own_b.advance(b_alone);
    }
    EXPECT_TRUE(same_bits(a.q, a_alone.q));
    EXPECT_TRUE(same_bits(b.q, b_alone.q));
    EXPECT_TRUE(same_bits(b.u, b_alone.u));
    EXPECT_LT(relative_difference(a.phi, a_alone.phi), kRoundingTolerance);
    EXPECT_LT(relative_difference(b.phi, b_alone.phi), kRoundingTolerance);
}

// The sweep on a field shifted along z gives the shifted result bit for bit:
// every vertex moves to another lane, another block or the row's wrapped
// ends, and each output is the same formula of the same inputs.
TEST(BechSweep3D, ResultsDoNotDependOnWhereAVertexFallsInARow) {
    for (std::uint64_t nz : {16u, 13u}) {
        const Grid3D g({3, 4, nz}, 1.0);
        const std::size_t n = g.vertices();
        const QField3D r = *QField3D::random_perturbation(3, 4, nz, 1.0, 0.4, 9);
        std::vector<double> in(9 * n);  // five Q, three u, phi by component
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = r.values()[i % r.size()] + 1e-3 * static_cast<double>(i % 7);
        ActiveNematicParams3D p = ActiveNematicParams3D::default_test();
        p.b_landau = 0.3;
        p.chi_a = 0.5;
        const BechUpdateCoeffs3D coeffs(p, 1.0, 0.2);
        // Outputs by vertex: five Q by component, five interleaved, three u, N.
        auto sweep = [&](const std::vector<double>& v) {
            std::vector<double> out(14 * n);
            const double* c = v.data();
            double* o = out.data();
            const BechSweep3D f{{c, c + n, c + 2 * n, c + 3 * n, c + 4 * n},
                                {c + 5 * n, c + 6 * n, c + 7 * n},
                                c + 8 * n,
                                {o, o + n, o + 2 * n, o + 3 * n, o + 4 * n},
                                o + 5 * n,
                                o + 10 * n,
                                o + 13 * n,
                                nullptr,
                                0.0};
            bech_sweep_rows(f, g, coeffs, 0, 12, nullptr);
            return out;
        };
        // Component arrays shifted by s along z: vertex (row, l) from (row, l - s).
        auto shift = [&](const std::vector<double>& v, std::size_t s, std::size_t per_vertex, std::size_t blocks) {
            std::vector<double> w(v.size());
            for (std::size_t b = 0; b < blocks; ++b)
                for (std::size_t row = 0; row < 12; ++row)
                    for (std::size_t l = 0; l < nz; ++l)
                        for (std::size_t m = 0; m < per_vertex; ++m)
                            w[b * per_vertex * n + per_vertex * (row * nz + (l + s) % nz) + m] =
                                v[b * per_vertex * n + per_vertex * (row * nz + l) + m];
            return w;
        };
        const std::vector<double> base = sweep(in);
        for (std::size_t s = 1; s < 10; ++s) {
            const std::vector<double> moved = sweep(shift(in, s, 1, 9));
            std::vector<double> want = shift(base, s, 1, 5);  // Q by component
            const std::vector<double> aos =
                shift(std::vector<double>(base.begin() + 5 * n, base.begin() + 10 * n), s, 5, 1);
            const std::vector<double> u =
                shift(std::vector<double>(base.begin() + 10 * n, base.begin() + 13 * n), s, 3, 1);
            const std::vector<double> nl = shift(std::vector<double>(base.begin() + 13 * n, base.end()), s, 1, 1);
            want.resize(5 * n);
            want.insert(want.end(), aos.begin(), aos.end());
            want.insert(want.end(), u.begin(), u.end());
            want.insert(want.end(), nl.begin(), nl.end());
            EXPECT_EQ(std::memcmp(moved.data(), want.data(), want.size() * sizeof(double)), 0) << nz << " " << s;
        }
    }
}

}  // namespace
}  // namespace kestrin
