#pragma once
// One run-time choice of instruction set for every vectorised kernel.
//
//   simd::dispatch<Kernel>(args...)  calls  Kernel<Isa>::run(args...)
//
// for the widest set of core/simd/isa.hpp this processor has, looked up once
// (tests may cap it, see cap_level).
// Each set has its own entry point, compiled for that set with everything
// inlined into it (gnu::flatten: wide vectors must never cross a call into
// code compiled for a narrower set) and without contraction into fused
// multiply-adds, which would round once where the scalar formulas round
// twice. Kernels take the arguments they need (pointers, small structs,
// std::bool_constant tags for compile-time variants) and pass no vectors in
// or out, so every set produces the same bits.
#include <atomic>

#include "core/simd/isa.hpp"

namespace kestrin::simd {

enum class Level { Baseline, Avx2, Avx512 };

// The widest set the kernels are built for that this processor supports.
inline Level supported_level() {
#if KESTRIN_SIMD_WIDE
    static const Level level = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f")) return Level::Avx512;
        if (__builtin_cpu_supports("avx2")) return Level::Avx2;
        return Level::Baseline;
    }();
    return level;
#else
    return Level::Baseline;
#endif
}

namespace detail {
inline std::atomic<Level> level_cap{Level::Avx512};
}  // namespace detail

// Makes dispatch use no set wider than `cap` (Avx512: the widest supported
// again), so that tests can run every kernel on each set this processor has
// and compare the bits. Takes effect at the next dispatch on any thread.
inline void cap_level(Level cap) { detail::level_cap.store(cap, std::memory_order_relaxed); }

// The set dispatch uses: the widest supported, within the cap.
inline Level best_level() {
    const Level cap = detail::level_cap.load(std::memory_order_relaxed);
    const Level have = supported_level();
    return cap < have ? cap : have;
}

namespace entry {

template <template <class> class Kernel, class... Args>
[[gnu::optimize("fp-contract=off"), gnu::flatten]] decltype(auto) baseline(Args&&... args) {
    return Kernel<IsaBaseline>::run(static_cast<Args&&>(args)...);
}

#if KESTRIN_SIMD_WIDE
template <template <class> class Kernel, class... Args>
[[gnu::target("avx2"), gnu::optimize("fp-contract=off"), gnu::flatten]] decltype(auto) avx2(Args&&... args) {
    return Kernel<IsaAvx2>::run(static_cast<Args&&>(args)...);
}

template <template <class> class Kernel, class... Args>
[[gnu::target("avx512f"), gnu::optimize("fp-contract=off"), gnu::flatten]] decltype(auto) avx512(Args&&... args) {
    return Kernel<IsaAvx512>::run(static_cast<Args&&>(args)...);
}
#endif

}  // namespace entry

template <template <class> class Kernel, class... Args>
decltype(auto) dispatch(Args&&... args) {
#if KESTRIN_SIMD_WIDE
    switch (best_level()) {
        case Level::Avx512:
            return entry::avx512<Kernel>(static_cast<Args&&>(args)...);
        case Level::Avx2:
            return entry::avx2<Kernel>(static_cast<Args&&>(args)...);
        case Level::Baseline:
            break;
    }
#endif
    return entry::baseline<Kernel>(static_cast<Args&&>(args)...);
}

}  // namespace kestrin::simd
