#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/fields3d.hpp"
#include "core/order3d_closed_form.hpp"
#include "core/order3d_sums.hpp"
#include "core/parallel.hpp"
#include "core/simd/dispatch.hpp"

namespace kestrin {
namespace {

// S, P and the largest eigenvalue magnitude from the iterative solver.
struct Reference {
    double s, p, scale;
};

Reference iterative(const double* q) {
    Eigen::Matrix3d m;
    m << q[0], q[1], q[2], q[1], q[3], q[4], q[2], q[4], -(q[0] + q[3]);
    const Eigen::Vector3d ev = Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(m, Eigen::EigenvaluesOnly).eigenvalues();
    return {1.5 * ev[2], ev[1] - ev[0], std::max(std::fabs(ev[0]), std::fabs(ev[2]))};
}

using Q5v = std::array<double, 5>;

std::string short_form(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", x);
    return buf;
}

// R diag(l) R^T for a random rotation R, as stored entries.
Q5v rotated(std::mt19937_64& gen, double l1, double l2, double l3) {
    std::normal_distribution<double> n;
    Eigen::Quaterniond r(n(gen), n(gen), n(gen), n(gen));
    r.normalize();
    const Eigen::Matrix3d rot = r.toRotationMatrix();
    const double mean = (l1 + l2 + l3) / 3.0;
    const Eigen::Matrix3d m = rot * Eigen::Vector3d(l1 - mean, l2 - mean, l3 - mean).asDiagonal() * rot.transpose();
    return {m(0, 0), 0.5 * (m(0, 1) + m(1, 0)), 0.5 * (m(0, 2) + m(2, 0)), m(1, 1), 0.5 * (m(1, 2) + m(2, 1))};
}

// Families of tensors, 2000 each: random entries over many magnitudes (the
// extremes scaled into range; at 1e-310 the entries are subnormal, and the
// eigenvalues rounded to the subnormal spacing, 5e-324, which is 5e-14 of
// them), prolate and oblate uniaxial ones split by
// 0 .. 1e-4 of their size, equally spaced eigenvalues (det Q near 0, where
// the isolated eigenvalue changes sides), nearly isotropic ones, and
// axis-aligned ones whose off-diagonal entries are exact zeros.
std::vector<std::pair<std::string, std::vector<Q5v>>> families() {
    std::mt19937_64 gen(17);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<std::pair<std::string, std::vector<Q5v>>> out;
    auto add = [&](const std::string& name, auto make) {
        std::vector<Q5v> v;
        for (int k = 0; k < 2000; ++k) v.push_back(make());
        out.emplace_back(name, std::move(v));
    };
    for (const double scale : {1.0, 1e-3, 1e-120, 1e-305, 1e-310, 1e120, 1e300})
        add("random, scale " + short_form(scale), [&] {
            return Q5v{scale * u(gen), scale * u(gen), scale * u(gen), scale * u(gen), scale * u(gen)};
        });
    for (const double split : {0.0, 1e-15, 1e-12, 1e-8, 1e-4})
        for (const double sign : {1.0, -1.0})
            add((sign > 0 ? "prolate" : "oblate") + std::string(", split ") + short_form(split),
                [&] { return rotated(gen, 0.4 * sign, -0.2 * sign + split * u(gen), -0.2 * sign + split * u(gen)); });
    add("equally spaced", [&] { return rotated(gen, 0.5, 1e-9 * u(gen), -0.5); });
    add("nearly isotropic", [&] { return rotated(gen, 1e-14 * u(gen), 1e-14 * u(gen), 1e-14 * u(gen)); });
    add("axis aligned", [&] {
        const double a = std::round(3 * u(gen)) / 3, d = std::round(3 * u(gen)) / 3;
        return Q5v{a, 0.0, 0.0, d, 0.0};
    });
    return out;
}

TEST(Order3D, ClosedFormAgreesWithTheIterativeSolver) {
    // To 1e-12 of the largest eigenvalue's magnitude (P of a uniaxial tensor
    // is zero plus rounding, so only an absolute scale makes sense).
    for (const auto& [name, tensors] : families()) {
        double worst = 0.0;
        for (const Q5v& q : tensors) {
            const Reference want = iterative(q.data());
            const OrderSP<double> got = order_sp_3d(q.data());
            if (want.scale == 0.0) {
                EXPECT_EQ(got.s, 0.0);
                EXPECT_EQ(got.p, 0.0);
                continue;
            }
            worst = std::max(worst, std::max(std::fabs(got.s - want.s), std::fabs(got.p - want.p)) / want.scale);
        }
        EXPECT_LT(worst, 1e-12) << name;
    }
}

TEST(Order3D, ZeroAndNonFiniteTensors) {
    const double zero[5] = {0.0, -0.0, 0.0, 0.0, -0.0};
    const OrderSP<double> z = order_sp_3d(zero);
    EXPECT_EQ(z.s, 0.0);
    EXPECT_EQ(z.p, 0.0);
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()})
        for (int c = 0; c < 5; ++c) {
            double q[5] = {0.4, 0.1, -0.2, -0.1, 0.05};
            q[c] = bad;
            const OrderSP<double> r = order_sp_3d(q);
            EXPECT_TRUE(std::isnan(r.s) && std::isnan(r.p)) << "entry " << c << " = " << bad;
        }
}

class ThreadLimit {
public:
    explicit ThreadLimit(std::size_t n) { set_parallel_threads(n); }
    ~ThreadLimit() { set_parallel_threads(0); }
};

// n vertices of random entries in [-0.4, 0.4], every eleventh replaced in
// turn by a tensor the vector lanes hand to the scalar path: zero, one of
// subnormal entries, one below the closed form's range and, with `huge`, one
// far above it.
std::vector<double> field_of(std::size_t n, std::uint64_t seed, bool huge) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(-0.4, 0.4);
    std::vector<double> q(5 * n);
    for (double& x : q) x = u(gen);
    const double special[][5] = {{0, 0, 0, 0, 0},
                                 {1e-310, 0, -3e-311, 0, 2e-312},
                                 {3e-95, 1e-95, -2e-95, 1e-96, 0},
                                 {1e200, -3e199, 0, 2e199, 1e199}};
    const std::size_t kinds = huge ? 4 : 3;
    for (std::size_t k = 3, i = 0; k < n; k += 11, ++i)
        for (int c = 0; c < 5; ++c) q[5 * k + c] = special[i % kinds][c];
    return q;
}

// The documented order of the additions (core/order3d_sums.hpp) on scalars:
// blocks of 8192 vertices, vertex v of a block into accumulator v mod 8,
// the accumulators pairwise, the blocks in order.
OrderSums in_documented_order(const std::vector<double>& q, std::size_t n) {
    OrderSums total{0.0, 0.0};
    for (std::size_t begin = 0; begin < n; begin += 8192) {
        double s[8] = {}, p[8] = {};
        for (std::size_t v = begin; v < std::min(n, begin + 8192); ++v) {
            const OrderSP<double> r = order_sp_3d(q.data() + 5 * v);
            s[(v - begin) % 8] += r.s;
            p[(v - begin) % 8] += r.p;
        }
        total.s += ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
        total.p += ((p[0] + p[1]) + (p[2] + p[3])) + ((p[4] + p[5]) + (p[6] + p[7]));
    }
    return total;
}

// Fewer vertices than one accumulator round, a partial last round, one
// block and a bit, and several blocks with a partial last one, which the
// threads share.
const std::size_t kCounts[] = {1, 7, 9, 8195, 6 * 8192 + 13};

TEST(Order3D, SumsAreTheScalarSumsOnEverySetAndThreadCount) {
    const simd::Level levels[] = {simd::Level::Baseline, simd::Level::Avx2, simd::Level::Avx512};
    for (const std::size_t n : kCounts) {
        const std::vector<double> q = field_of(n, n, true);
        const OrderSums want = in_documented_order(q, n);
        for (const simd::Level level : levels) {
            if (level > simd::supported_level()) continue;
            simd::cap_level(level);
            for (const std::size_t threads : {1, 2}) {
                const ThreadLimit limit(threads);
                const OrderSums got = order_sums_3d(q.data(), n);
                EXPECT_EQ(got.s, want.s) << n << " vertices, set " << static_cast<int>(level) << ", " << threads;
                EXPECT_EQ(got.p, want.p) << n << " vertices, set " << static_cast<int>(level) << ", " << threads;
            }
        }
        simd::cap_level(simd::Level::Avx512);
    }
}

TEST(Order3D, SumsAgreeWithTheIterativeSolver) {
    for (const std::size_t n : kCounts) {
        const std::vector<double> q = field_of(n, n + 1, false);
        double want_s = 0, want_p = 0, scale = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const Reference r = iterative(q.data() + 5 * k);
            want_s += r.s;
            want_p += r.p;
            scale += r.scale;
        }
        const OrderSums got = order_sums_3d(q.data(), n);
        EXPECT_NEAR(got.s, want_s, 1e-12 * scale) << n;
        EXPECT_NEAR(got.p, want_p, 1e-12 * scale) << n;
    }
}

TEST(Order3D, FieldMeansAreTheMeansOfTheVertexArrays) {
    // QField3D::order_means against the per-vertex S and P of the iterative
    // solver: S and P each in its place, divided by the vertex count.
    const QField3D q = *QField3D::random_perturbation(5, 4, 7, 1.0, 0.4, 21);
    const std::vector<double> s = q.scalar_order_s(), p = q.biaxiality_p();
    double want_s = 0, want_p = 0;
    for (std::size_t k = 0; k < s.size(); ++k) {
        want_s += s[k];
        want_p += p[k];
    }
    const QField3D::OrderMeans m = q.order_means();
    EXPECT_NEAR(m.mean_s, want_s / 140.0, 1e-14);
    EXPECT_NEAR(m.mean_p, want_p / 140.0, 1e-14);
    EXPECT_EQ(q.mean_s(), m.mean_s);
    EXPECT_TRUE(std::isnan(QField3D::zeros(3, 0, 2, 1.0).order_means().mean_p));
}

TEST(Order3D, SumsOfANonFiniteFieldAreNaN) {
    std::vector<double> q = field_of(8200, 3, false);
    q[5 * 4100 + 2] = std::numeric_limits<double>::infinity();
    const OrderSums r = order_sums_3d(q.data(), 8200);
    EXPECT_TRUE(std::isnan(r.s) && std::isnan(r.p));
    const OrderSums none = order_sums_3d(nullptr, 0);
    EXPECT_EQ(none.s, 0.0);
    EXPECT_EQ(none.p, 0.0);
}

}  // namespace
}  // namespace kestrin
