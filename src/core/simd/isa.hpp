#pragma once
// The instruction sets the vectorised kernels are compiled for, as traits:
// the lane count, the vector type, and the few operations that need the
// set's own instructions. Every trait offers
//   lanes, V                     lanes per vector and the vector of doubles
//   sqrt(x)                      correctly rounded square root of every lane
//   less(a, b)                   bit i set where a[i] < b[i] (clear for NaN)
//   outside(x, lo, hi)           bit i set where x[i] is not in [lo, hi]
//                                (set for NaN)
// so a kernel written once over an Isa rounds every lane as the scalar code
// does and reads lane comparisons as bit masks of lane order.
#include <cmath>
#include <cstddef>

#include "core/simd/lanes.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// The entry points for the wider instruction sets rely on gnu::flatten to
// inline every helper into them (a wide vector crossing a call between
// functions compiled for different sets would be passed inconsistently),
// which only happens when optimising; unoptimised builds use the baseline.
#if defined(__x86_64__) && defined(__OPTIMIZE__)
#define KESTRIN_SIMD_WIDE 1
#else
#define KESTRIN_SIMD_WIDE 0
#endif

namespace kestrin::simd {

// Generic two-lane vectors for processors without a set listed here; the
// compiler lowers the lane operations to whatever the target has.
struct IsaPortable {
    static constexpr std::size_t lanes = 2;
    using V = Vec2;
    [[gnu::always_inline]] static V sqrt(V x) { return V{std::sqrt(x[0]), std::sqrt(x[1])}; }
    [[gnu::always_inline]] static unsigned less(V a, V b) {
        return static_cast<unsigned>(a[0] < b[0]) | static_cast<unsigned>(a[1] < b[1]) << 1;
    }
    [[gnu::always_inline]] static unsigned outside(V x, double lo, double hi) {
        return static_cast<unsigned>(!(x[0] >= lo && x[0] <= hi)) | static_cast<unsigned>(!(x[1] >= lo && x[1] <= hi))
                                                                        << 1;
    }
};

#if defined(__x86_64__)
// Part of every x86-64 processor, so usable without a target attribute.
struct IsaSse2 {
    static constexpr std::size_t lanes = 2;
    using V = Vec2;
    [[gnu::always_inline]] static V sqrt(V x) { return _mm_sqrt_pd(x); }
    [[gnu::always_inline]] static unsigned less(V a, V b) {
        return static_cast<unsigned>(_mm_movemask_pd(_mm_cmplt_pd(a, b)));
    }
    [[gnu::always_inline]] static unsigned outside(V x, double lo, double hi) {
        return static_cast<unsigned>(
            _mm_movemask_pd(_mm_or_pd(_mm_cmpnge_pd(x, _mm_set1_pd(lo)), _mm_cmpnle_pd(x, _mm_set1_pd(hi)))));
    }
};
using IsaBaseline = IsaSse2;
#else
using IsaBaseline = IsaPortable;
#endif

#if KESTRIN_SIMD_WIDE
// These two are compiled for their own instruction set; only the entry points
// of that set (core/simd/dispatch.hpp) call them, with everything inlined.
struct IsaAvx2 {
    static constexpr std::size_t lanes = 4;
    using V = Vec4;
    [[gnu::target("avx2")]] static V sqrt(V x) { return _mm256_sqrt_pd(x); }
    [[gnu::target("avx2")]] static unsigned less(V a, V b) {
        return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_LT_OQ)));
    }
    [[gnu::target("avx2")]] static unsigned outside(V x, double lo, double hi) {
        return static_cast<unsigned>(_mm256_movemask_pd(_mm256_or_pd(
            _mm256_cmp_pd(x, _mm256_set1_pd(lo), _CMP_NGE_UQ), _mm256_cmp_pd(x, _mm256_set1_pd(hi), _CMP_NLE_UQ))));
    }
};

struct IsaAvx512 {
    static constexpr std::size_t lanes = 8;
    using V = Vec8;
    [[gnu::target("avx512f")]] static V sqrt(V x) { return _mm512_mask_sqrt_pd(x, 0xFF, x); }
    [[gnu::target("avx512f")]] static unsigned less(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    [[gnu::target("avx512f")]] static unsigned outside(V x, double lo, double hi) {
        return _mm512_cmp_pd_mask(x, _mm512_set1_pd(lo), _CMP_NGE_UQ) |
               _mm512_cmp_pd_mask(x, _mm512_set1_pd(hi), _CMP_NLE_UQ);
    }
};
#endif

}  // namespace kestrin::simd
