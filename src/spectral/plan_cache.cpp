#include "spectral/plan_cache.hpp"

#include <fftw3.h>

#include <array>
#include <climits>
#include <complex>
#include <map>
#include <mutex>
#include <vector>

#include "core/internal_fault.hpp"
#include "spectral/fft_buffer.hpp"

namespace kestrin::spectral {
namespace {

struct Entry {
    std::shared_ptr<const RealFftPlans> plans;
    std::uint64_t last_request;
};

// The map and its mutex are never freed: handles may be released during
// static destruction, and their plans' destructor still needs the lock.
struct PlanCache {
    std::mutex planner;
    std::map<std::vector<std::uint64_t>, Entry> shapes;
    std::uint64_t requests = 0;
    std::uint64_t made = 0;
};

PlanCache& cache() {
    static PlanCache* c = new PlanCache;
    return *c;
}

// Called with the planner lock held.
std::shared_ptr<const RealFftPlans> make_plans(std::span<const std::uint64_t> shape) {
    const int rank = static_cast<int>(shape.size());
    std::array<int, 3> n{};
    std::size_t n_real = 1, n_spec = 1;
    for (int a = 0; a < rank; ++a) {
        n[a] = static_cast<int>(shape[a]);
        n_real *= static_cast<std::size_t>(shape[a]);
        n_spec *= static_cast<std::size_t>(a + 1 == rank ? shape[a] / 2 + 1 : shape[a]);
    }
    // The estimating planner does not touch the arrays, but it reads their
    // alignment: planning on arrays from the library's allocator makes the
    // plans valid for every FftBuffer. The inverse may destroy its input,
    // which lets it use the faster multi-dimensional algorithms.
    FftBuffer<double> real(n_real);
    FftBuffer<std::complex<double>> spectrum(n_spec);
    auto* s = reinterpret_cast<fftw_complex*>(spectrum.data());
    fftw_plan forward = fftw_plan_dft_r2c(rank, n.data(), real.data(), s, FFTW_ESTIMATE);
    fftw_plan inverse = fftw_plan_dft_c2r(rank, n.data(), s, real.data(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    if (forward == nullptr || inverse == nullptr) {
        if (forward) fftw_destroy_plan(forward);
        if (inverse) fftw_destroy_plan(inverse);
        require(false, "FFT planner refused a grid");
    }
    ++cache().made;
    return std::make_shared<const RealFftPlans>(forward, inverse);
}

}  // namespace

RealFftPlans::~RealFftPlans() {
    std::lock_guard lock(cache().planner);
    fftw_destroy_plan(forward_);
    fftw_destroy_plan(inverse_);
}

std::shared_ptr<const RealFftPlans> real_fft_plans(std::span<const std::uint64_t> shape) {
    require(!shape.empty() && shape.size() <= 3, "FFT rank out of range");
    for (std::uint64_t n : shape) require(n >= 1 && n <= INT_MAX, "FFT grid size out of range");
    std::vector<std::uint64_t> key(shape.begin(), shape.end());
    PlanCache& c = cache();
    // Declared before the lock so that an evicted pair whose last reference
    // was the cache's is destroyed after the lock is released (its
    // destructor takes the lock itself).
    std::shared_ptr<const RealFftPlans> evicted;
    std::lock_guard lock(c.planner);
    const std::uint64_t now = ++c.requests;
    auto it = c.shapes.find(key);
    if (it != c.shapes.end()) {
        it->second.last_request = now;
        return it->second.plans;
    }
    if (c.shapes.size() >= kPlanCacheShapes) {
        auto oldest = c.shapes.begin();
        for (auto e = c.shapes.begin(); e != c.shapes.end(); ++e)
            if (e->second.last_request < oldest->second.last_request) oldest = e;
        evicted = std::move(oldest->second.plans);
        c.shapes.erase(oldest);
    }
    auto plans = make_plans(shape);
    c.shapes.emplace(std::move(key), Entry{plans, now});
    return plans;
}

PlanCacheStats plan_cache_stats() {
    PlanCache& c = cache();
    std::lock_guard lock(c.planner);
    return {c.shapes.size(), c.made};
}

}  // namespace kestrin::spectral
