// The vector helpers (core/simd) return wide vectors by value; all of them are
// inlined into the block kernels, so the calling convention this warning is
// about never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "core/order3d_sums.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/order3d_closed_form.hpp"
#include "core/parallel.hpp"
#include "core/simd/dispatch.hpp"
#include "core/simd/interleave5.hpp"

namespace kestrin {
namespace {

using simd::load;
using simd::store;

// Accumulators per block, each taking every eighth vertex.
constexpr std::size_t kGroup = 8;
constexpr std::size_t kMinBlock = 8192, kMaxBlocks = 1024;
// Cost of one vertex on one core (about 130 floating-point operations,
// three divisions and two square roots, at vector width): what decides,
// with the grain of the parallel loop, whether a field is worth a second
// thread.
constexpr double kNsPerVertex = 8.0;

// (a0 + a1) + (a2 + a3) + ((a4 + a5) + (a6 + a7)).
inline double pairwise8(const double (&a)[kGroup]) {
    return ((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7]));
}

// S and P of the L vertices at `q`; vertices out of the closed form's range
// (non-finite, tiny or huge entries) are redone one by one by order_sp_3d.
template <class Isa>
[[gnu::always_inline]] inline OrderSP<typename Isa::V> lanes_sp(const double* q) {
    using V = typename Isa::V;
    constexpr std::size_t L = Isa::lanes;
    V flat[5], c[5];
    for (std::size_t b = 0; b < 5; ++b) flat[b] = load<V>(q + b * L);
    simd::deinterleave5(flat, c);
    OrderSP<V> r = order_sp_in_range<Isa>(c);
    // The same sum of magnitudes order_sp_3d tests; zero passes (the closed
    // form gives it exactly), NaN does not.
    const V m = simd::abs_lanes(c[0]) + simd::abs_lanes(c[1]) + simd::abs_lanes(c[2]) + simd::abs_lanes(c[3]) +
                simd::abs_lanes(c[4]);
    const unsigned redo = Isa::outside(m, kOrderRangeLow, kOrderRangeHigh) & Isa::outside(m, 0.0, 0.0);
    if (redo != 0) [[unlikely]] {
        double s[L], p[L];
        store(s, r.s);
        store(p, r.p);
        for (std::size_t l = 0; l < L; ++l)
            if (redo >> l & 1u) {
                const OrderSP<double> one = order_sp_3d(q + 5 * l);
                s[l] = one.s;
                p[l] = one.p;
            }
        r.s = load<V>(s);
        r.p = load<V>(p);
    }
    return r;
}

struct BlockArgs {
    const double* q;
    std::size_t n, block;
    double* partial;  // S and P sums of block b at 2b, 2b + 1
};

// The sums of blocks [b0, b1).
template <class Isa>
struct OrderBlocks {
    static void run(const BlockArgs& args, std::size_t b0, std::size_t b1) {
        using V = typename Isa::V;
        constexpr std::size_t L = Isa::lanes, per_group = kGroup / L;
        const BlockArgs a = args;
        for (std::size_t b = b0; b < b1; ++b) {
            const std::size_t begin = b * a.block, end = std::min(a.n, begin + a.block);
            V acc_s[per_group], acc_p[per_group];
            for (std::size_t u = 0; u < per_group; ++u) acc_s[u] = acc_p[u] = V{};
            std::size_t v = begin;
            for (; v + kGroup <= end; v += kGroup)
                for (std::size_t u = 0; u < per_group; ++u) {
                    const OrderSP<V> r = lanes_sp<Isa>(a.q + 5 * (v + u * L));
                    acc_s[u] = acc_s[u] + r.s;
                    acc_p[u] = acc_p[u] + r.p;
                }
            double sum_s[kGroup], sum_p[kGroup];
            for (std::size_t u = 0; u < per_group; ++u) {
                store(sum_s + u * L, acc_s[u]);
                store(sum_p + u * L, acc_p[u]);
            }
            // The last few vertices of the field, each to its accumulator.
            for (; v < end; ++v) {
                const OrderSP<double> r = order_sp_3d(a.q + 5 * v);
                const std::size_t lane = (v - begin) % kGroup;
                sum_s[lane] = sum_s[lane] + r.s;
                sum_p[lane] = sum_p[lane] + r.p;
            }
            a.partial[2 * b] = pairwise8(sum_s);
            a.partial[2 * b + 1] = pairwise8(sum_p);
        }
    }
};

}  // namespace

OrderSums order_sums_3d(const double* q, std::size_t n) noexcept {
    if (n == 0) return {0.0, 0.0};
    const std::size_t wanted = (n + kMaxBlocks - 1) / kMaxBlocks;
    const std::size_t block = std::max(kMinBlock, (wanted + kGroup - 1) / kGroup * kGroup);
    const std::size_t blocks = (n + block - 1) / block;
    std::array<double, 2 * kMaxBlocks> partial;
    const BlockArgs a{q, n, block, partial.data()};
    parallel_for_chunks(blocks, blocks, kNsPerVertex * static_cast<double>(block),
                        [&](const Chunk& c) noexcept { simd::dispatch<OrderBlocks>(a, c.begin, c.end); });
    OrderSums sums{0.0, 0.0};
    for (std::size_t b = 0; b < blocks; ++b) {
        sums.s += partial[2 * b];
        sums.p += partial[2 * b + 1];
    }
    return sums;
}

}  // namespace kestrin
