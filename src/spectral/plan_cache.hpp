#pragma once
// The process-wide cache of real FFT plans, one forward and one inverse plan
// per array shape.
//
// Plans are made with the estimating planner: no timing runs, so a shape
// always gets the same algorithm and every run is bit-identical, also when a
// shape is evicted and planned again. The FFT library's planner (making and
// destroying plans) is not thread-safe, so one mutex serialises it together
// with the cache's map; executing a plan on caller arrays is thread-safe and
// takes no lock.
//
// The cache holds at most kPlanCacheShapes shapes. Requesting a new shape
// past that evicts the least recently requested one. Eviction only drops the
// cache's reference: a RealFft handle shares ownership of its plans, which
// are destroyed when the last holder lets go.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

struct fftw_plan_s;

namespace kestrin::spectral {

inline constexpr std::size_t kPlanCacheShapes = 64;

// Forward (real to complex) and inverse (complex to real, allowed to
// overwrite its input) plans of one shape. Destroying the pair destroys both
// plans under the planner lock.
class RealFftPlans {
public:
    RealFftPlans(fftw_plan_s* forward, fftw_plan_s* inverse) : forward_(forward), inverse_(inverse) {}
    RealFftPlans(const RealFftPlans&) = delete;
    RealFftPlans& operator=(const RealFftPlans&) = delete;
    ~RealFftPlans();

    fftw_plan_s* forward() const { return forward_; }
    fftw_plan_s* inverse() const { return inverse_; }

private:
    fftw_plan_s* forward_;
    fftw_plan_s* inverse_;
};

// Plans of a real array of the given extents (last axis fastest; 1 to 3
// axes, each from 1 to INT_MAX), made on the first request for that shape.
std::shared_ptr<const RealFftPlans> real_fft_plans(std::span<const std::uint64_t> shape);

// What the cache holds now and how many plan pairs this process has made,
// for diagnostics and tests of the eviction order.
struct PlanCacheStats {
    std::size_t shapes_cached;
    std::uint64_t plan_pairs_made;
};
PlanCacheStats plan_cache_stats();

}  // namespace kestrin::spectral
