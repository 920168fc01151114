// The disclination magnitude s: the per-vertex formula against the reading
// it replaces (D scaled by its largest entry, D^T D, Eigen's direct
// symmetric eigenvalues), bit for bit on random and nearly degenerate
// tensors; and the vectorised rows against the per-vertex reader on every
// instruction set and thread count, rows of every length against the
// vector width, spacings with and without an exact reciprocal, and vertices
// whose D is zero, huge or not finite.
#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/parallel.hpp"
#include "core/simd/dispatch.hpp"
#include "topology/disclination_density.hpp"

namespace kestrin {
using namespace kestrin::topology;
namespace {

// The reading magnitude() replaced, kept here as the reference.
double eigen_direct(const Mat3& d) {
    for (double v : d)
        if (!std::isfinite(v)) return std::nan("");
    double m = 0;
    for (double v : d) m = std::max(m, std::abs(v));
    if (m == 0) return 0;
    Eigen::Matrix3d a;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) a(r, c) = d[3 * r + c] / m;
    const Eigen::Matrix3d ata = a.transpose() * a;
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es;
    es.computeDirect(ata, Eigen::EigenvaluesOnly);
    const double top = es.eigenvalues()(2);
    return top > 0 ? m * std::sqrt(top) : 0.0;
}

Eigen::Matrix3d random_rotation(std::mt19937_64& gen) {
    std::normal_distribution<double> n;
    Eigen::Quaterniond r(n(gen), n(gen), n(gen), n(gen));
    r.normalize();
    return r.toRotationMatrix();
}

Mat3 as_mat3(const Eigen::Matrix3d& m) {
    Mat3 d;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) d[3 * r + c] = m(r, c);
    return d;
}

// U diag(s1, s2, s3) V^T with random rotations.
Mat3 with_singular_values(std::mt19937_64& gen, double s1, double s2, double s3) {
    return as_mat3(random_rotation(gen) * Eigen::Vector3d(s1, s2, s3).asDiagonal() * random_rotation(gen).transpose());
}

TEST(DisclinationMagnitude, FormulaHasTheBitsOfTheEigenDirectReading) {
    std::mt19937_64 gen(5);
    std::uniform_real_distribution<double> u(-1, 1);
    std::uniform_real_distribution<double> log_scale(-150, 150);
    std::vector<std::pair<std::string, Mat3>> cases;
    for (int t = 0; t < 4000; ++t) {
        const double scale = std::pow(10.0, log_scale(gen));
        Mat3 d;
        for (double& v : d) v = scale * u(gen);
        cases.push_back({"random", d});
        // A line core: D close to rank one, split off by 0 .. 1e-6.
        const double split = 1e-6 * std::abs(u(gen));
        cases.push_back({"rank one", with_singular_values(gen, 1.0, split, 0.5 * split)});
        // D^T D nearly isotropic, and exactly so for a rotation.
        cases.push_back({"isotropic", with_singular_values(gen, 2.0, 2.0 + 1e-9 * u(gen), 2.0)});
        cases.push_back({"rotation", as_mat3(random_rotation(gen))});
        // Axis-aligned, with exact zeros off the diagonal.
        cases.push_back({"diagonal", as_mat3(Eigen::Vector3d(u(gen), u(gen), 0.0).asDiagonal())});
    }
    cases.push_back({"zero", Mat3{}});
    cases.push_back({"negative zero", Mat3{-0.0, 0.0, -0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -0.0}});
    cases.push_back({"subnormal", Mat3{4e-320, 0, 1e-322, 0, 0, 0, 0, 0, 0}});
    cases.push_back({"huge", Mat3{1e300, -1e300, 0, 0, 1e300, 0, 0, 0, 1e299}});
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()})
        cases.push_back({"not finite", Mat3{0.1, 0.2, bad, 0.3, 0, 0, 0, 0, 0.5}});
    for (const auto& [name, d] : cases) {
        const double want = eigen_direct(d), got = magnitude(d);
        if (std::isnan(want))
            EXPECT_TRUE(std::isnan(got)) << name;
        else
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
                << name << ": " << got << " vs " << want;
    }
}

class ThreadLimit {
public:
    explicit ThreadLimit(std::size_t n) { set_parallel_threads(n); }
    ~ThreadLimit() { set_parallel_threads(0); }
};

struct Shape {
    std::uint64_t nx, ny, nz;
    double dx;
};

// Random entries in [-0.4, 0.4]; vertex 3 of every row with more than eight
// is NaN (its neighbours' D is not finite), rows of i = 1 are uniform (D
// zero), and the last row is huge (D near 1e300).
std::vector<double> odd_field(const Shape& s) {
    std::mt19937_64 gen(s.nx * 1000 + s.nz);
    std::uniform_real_distribution<double> u(-0.4, 0.4);
    std::vector<double> q(5 * s.nx * s.ny * s.nz);
    for (double& v : q) v = u(gen);
    for (std::uint64_t i = 0; i < s.nx; ++i)
        for (std::uint64_t j = 0; j < s.ny; ++j) {
            double* row = q.data() + 5 * (i * s.ny + j) * s.nz;
            if (i == 1)
                for (std::uint64_t l = 0; l < s.nz; ++l)
                    for (int c = 0; c < 5; ++c) row[5 * l + c] = 0.1 * (c + 1);
            if (i + 1 == s.nx && j + 1 == s.ny)
                for (std::uint64_t l = 0; l < 5 * s.nz; ++l) row[l] *= 1e150;
            if (s.nz > 8) row[5 * 3 + 1] = std::nan("");
        }
    return q;
}

TEST(DisclinationMagnitude, RowsHaveThePerVertexBitsOnEverySetAndThreadCount) {
    const simd::Level levels[] = {simd::Level::Baseline, simd::Level::Avx2, simd::Level::Avx512};
    const Shape shapes[] = {{3, 4, 1, 1.0},  {3, 3, 2, 1.0},   {4, 3, 5, 0.5},  {3, 4, 9, 1.0},
                            {4, 4, 10, 0.7}, {3, 5, 11, -0.5}, {5, 4, 17, 1.3}, {6, 5, 37, 1.0}};
    for (const Shape& s : shapes) {
        const Grid3D g = grid3d(s.nx, s.ny, s.nz, s.dx);
        const std::vector<double> q = odd_field(s);
        std::vector<double> want(g.vertices());
        std::size_t k = 0;
        for (std::uint64_t i = 0; i < s.nx; ++i)
            for (std::uint64_t j = 0; j < s.ny; ++j)
                for (std::uint64_t l = 0; l < s.nz; ++l, ++k) want[k] = magnitude(density_at(q.data(), g, i, j, l));
        for (const simd::Level level : levels) {
            if (level > simd::supported_level()) continue;
            simd::cap_level(level);
            for (const std::size_t threads : {1, 2}) {
                const ThreadLimit limit(threads);
                const std::vector<double> got = disclination_magnitude(q, g);
                ASSERT_EQ(got.size(), want.size());
                for (std::size_t v = 0; v < want.size(); ++v)
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(got[v]), std::bit_cast<std::uint64_t>(want[v]))
                        << s.nx << "x" << s.ny << "x" << s.nz << " dx " << s.dx << ", vertex " << v << ", set "
                        << static_cast<int>(level) << ", " << threads << " threads";
            }
        }
        simd::cap_level(simd::Level::Avx512);
    }
}

TEST(DisclinationMagnitude, SmallGridsStayOnTheCallingThread) {
    const ThreadLimit limit(2);
    const Shape s{8, 8, 8, 1.0};
    const std::vector<double> q = odd_field(s);
    const ParallelCounters before = parallel_counters();
    disclination_magnitude(q, grid3d(s.nx, s.ny, s.nz, s.dx));
    const ParallelCounters after = parallel_counters();
    EXPECT_EQ(after.shared_loops, before.shared_loops);
    EXPECT_EQ(after.inline_loops, before.inline_loops + 1);
}

}  // namespace
}  // namespace kestrin
