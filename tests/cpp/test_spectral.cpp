#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/internal_fault.hpp"
#include "spectral/coefficient_cache.hpp"
#include "spectral/fft_buffer.hpp"
#include "spectral/plan_cache.hpp"
#include "spectral/real_fft.hpp"

using namespace kestrin;
using namespace kestrin::spectral;
using cplx = std::complex<double>;

namespace {

// A real test signal with no symmetry that a transform bug could hide in.
template <std::size_t D>
FftBuffer<double> signal(const RealFft<D>& fft, double phase) {
    FftBuffer<double> f(fft.real_size());
    for (std::size_t k = 0; k < f.size(); ++k)
        f[k] = std::sin(1.3 * static_cast<double>(k) + phase) + 0.1 * static_cast<double>(k % 5);
    return f;
}

template <std::size_t D>
std::vector<cplx> forward_of(const RealFft<D>& fft, double phase) {
    const FftBuffer<double> f = signal(fft, phase);
    FftBuffer<cplx> s(fft.spectrum_size());
    fft.forward(f.data(), s.data());
    return {s.data(), s.data() + s.size()};
}

// The half spectrum by its definition, F(k) = sum_x f(x) exp(-2 pi i sum_a
// k_a x_a / n_a), with every mode and phase computed from its indices.
template <std::size_t D>
std::vector<cplx> defining_half_spectrum(const std::vector<double>& f, const std::array<std::uint64_t, D>& n) {
    auto unflatten = [&](std::size_t flat, const std::array<std::uint64_t, D>& ext) {
        std::array<std::uint64_t, D> idx{};
        for (std::size_t a = D; a-- > 0;) {
            idx[a] = flat % ext[a];
            flat /= ext[a];
        }
        return idx;
    };
    std::array<std::uint64_t, D> half = n;
    half[D - 1] = n[D - 1] / 2 + 1;
    std::size_t n_half = 1;
    for (std::uint64_t e : half) n_half *= e;
    std::vector<cplx> out(n_half);
    for (std::size_t m = 0; m < n_half; ++m) {
        const auto k = unflatten(m, half);
        cplx sum{};
        for (std::size_t p = 0; p < f.size(); ++p) {
            const auto x = unflatten(p, n);
            double turns = 0.0;
            for (std::size_t a = 0; a < D; ++a)
                turns += static_cast<double>((k[a] * x[a]) % n[a]) / static_cast<double>(n[a]);
            sum += f[p] * std::polar(1.0, -2.0 * std::numbers::pi * turns);
        }
        out[m] = sum;
    }
    return out;
}

template <std::size_t D>
void check_against_definition(const std::array<std::uint64_t, D>& shape) {
    const RealFft<D> fft(shape);
    const FftBuffer<double> f = signal(fft, 0.4);
    FftBuffer<cplx> s(fft.spectrum_size());
    fft.forward(f.data(), s.data());
    const std::vector<cplx> ref = defining_half_spectrum<D>({f.data(), f.data() + f.size()}, shape);
    ASSERT_EQ(ref.size(), s.size());
    double scale = 1.0, err = 0.0;
    for (std::size_t m = 0; m < ref.size(); ++m) {
        scale = std::max(scale, std::abs(ref[m]));
        err = std::max(err, std::abs(s[m] - ref[m]));
    }
    EXPECT_LT(err, 1e-12 * scale) << "rank " << D << " size " << f.size();
    // The unnormalised inverse of a forward transform is N times the input
    // (the spectrum of a real signal is Hermitian as the inverse requires).
    FftBuffer<double> back(fft.real_size());
    fft.inverse(s.data(), back.data());
    const double total = static_cast<double>(fft.real_size());
    for (std::size_t k = 0; k < f.size(); ++k) EXPECT_NEAR(back[k] / total, f[k], 1e-13) << "rank " << D << " at " << k;
}

}  // namespace

TEST(RealFft, MatchesTheDefiningSumInOneTwoAndThreeDimensions) {
    // Odd and even last axes (with and without a Nyquist column) and
    // degenerate axes of one point.
    for (std::uint64_t n : {1u, 2u, 7u, 12u}) check_against_definition<1>({n});
    for (const auto& s : {std::array<std::uint64_t, 2>{6, 5}, {5, 8}, {1, 6}, {6, 1}}) check_against_definition<2>(s);
    for (const auto& s : {std::array<std::uint64_t, 3>{4, 3, 6}, {3, 5, 5}, {2, 1, 4}, {1, 1, 1}})
        check_against_definition<3>(s);
}

TEST(RealFft, EmptyHandlesAndUnplannableShapesAreInternalFaults) {
    FftBuffer<double> real(8);
    FftBuffer<cplx> spectrum(8);
    EXPECT_THROW(RealFft2D().forward(real.data(), spectrum.data()), InternalFault);
    EXPECT_THROW(RealFft<3>().inverse(spectrum.data(), real.data()), InternalFault);
    EXPECT_EQ(RealFft2D().real_size(), 0u);
    EXPECT_EQ(RealFft2D().spectrum_size(), 0u);
    const std::uint64_t too_long = std::uint64_t{INT_MAX} + 1;
    EXPECT_THROW(RealFft2D(0, 4), InternalFault);
    EXPECT_THROW(RealFft2D(4, too_long), InternalFault);
    EXPECT_THROW(RealFft<1>(0), InternalFault);
    // Every extent fits, but the spectrum could not be addressed.
    EXPECT_THROW(RealFft<3>(INT_MAX, INT_MAX, INT_MAX), InternalFault);
}

TEST(PlanCache, EvictsTheLeastRecentlyRequestedShapeAndHandlesOutliveEviction) {
    // Shapes of this test only, so that the count of plans made is ours.
    auto shape = [](std::uint64_t i) { return RealFft2D(7, 1001 + i); };
    const RealFft2D kept = shape(0);
    const std::vector<cplx> before = forward_of(kept, 0.2);

    // Re-requesting shape 0 after every new shape keeps it the most recent:
    // only the new shapes are planned, and the cache never grows past its
    // bound.
    const std::uint64_t made = plan_cache_stats().plan_pairs_made;
    for (std::uint64_t i = 1; i <= kPlanCacheShapes; ++i) {
        shape(i);
        shape(0);
        EXPECT_LE(plan_cache_stats().shapes_cached, kPlanCacheShapes);
    }
    EXPECT_EQ(plan_cache_stats().plan_pairs_made, made + kPlanCacheShapes);
    // Shape 1 was the least recent when the cache overflowed: it is planned
    // again. Shape 0 is not.
    shape(1);
    shape(0);
    EXPECT_EQ(plan_cache_stats().plan_pairs_made, made + kPlanCacheShapes + 1);

    // Push shape 0 out: the handle holding it still runs, and a handle on
    // freshly made plans of the same shape gives the same bits.
    for (std::uint64_t i = 2; i <= kPlanCacheShapes + 1; ++i) shape(i);
    const std::uint64_t made_before_replan = plan_cache_stats().plan_pairs_made;
    const RealFft2D replanned = shape(0);
    EXPECT_EQ(plan_cache_stats().plan_pairs_made, made_before_replan + 1);
    EXPECT_EQ(forward_of(kept, 0.2), before);
    EXPECT_EQ(forward_of(replanned, 0.2), before);
}

TEST(PlanCache, ThreadsPlanningEvictingAndRunningAgreeWithSerialRuns) {
    // More shapes than the cache holds, requested from several threads in
    // different orders: plans are made, evicted and destroyed while other
    // threads execute theirs. Every result must equal the serial one.
    const std::size_t n_shapes = kPlanCacheShapes + 16;
    auto shape = [](std::size_t i) { return RealFft<3>(3, 2 + i % 5, 40 + i); };
    std::vector<std::vector<cplx>> serial(n_shapes);
    for (std::size_t i = 0; i < n_shapes; ++i) serial[i] = forward_of(shape(i), 0.1 * static_cast<double>(i));
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < mismatches.size(); ++t)
        pool.emplace_back([&, t] {
            for (int round = 0; round < 2; ++round)
                for (std::size_t j = 0; j < n_shapes; ++j) {
                    const std::size_t i = (j * (2 * t + 1) + 7 * t) % n_shapes;
                    if (forward_of(shape(i), 0.1 * static_cast<double>(i)) != serial[i]) ++mismatches[t];
                }
        });
    for (std::thread& th : pool) th.join();
    for (std::size_t t = 0; t < mismatches.size(); ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    EXPECT_LE(plan_cache_stats().shapes_cached, kPlanCacheShapes);
}

TEST(CoefficientCache, RebuildsExactlyWhenTheKeyBitsChange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double x0, x1;
        std::int64_t r0, r1;
        bool rebuilds;
    };
    // Equal values reuse; a NaN is its own key (== would rebuild every
    // time); 0.0 and -0.0 differ (1/dx changes sign); so do neighbouring
    // doubles and a changed integer.
    for (const Case c : {Case{0.7, 0.7, 3, 3, false}, Case{nan, nan, 3, 3, false}, Case{0.0, -0.0, 3, 3, true},
                         Case{1.0, std::nextafter(1.0, 2.0), 3, 3, true}, Case{0.7, 0.7, 3, 4, true}}) {
        CoefficientCache<BitKey<double, std::int64_t>, int> cache;
        int builds = 0;
        auto build = [&](int& v) { v = ++builds; };
        EXPECT_EQ(cache.get(BitKey{c.x0, c.r0}, build), 1);
        EXPECT_EQ(cache.get(BitKey{c.x1, c.r1}, build), c.rebuilds ? 2 : 1) << c.x0 << " " << c.x1;
    }
}

TEST(CoefficientCache, AFailedBuildIsRetried) {
    CoefficientCache<BitKey<double>, int> cache;
    EXPECT_THROW(cache.get(BitKey{1.0}, [](int&) { throw std::runtime_error("no memory"); }), std::runtime_error);
    int builds = 0;
    EXPECT_EQ(cache.get(BitKey{1.0}, [&](int& v) { v = ++builds; }), 1);
}
