// The kernels pass vectors of doubles by value only to helpers that are
// inlined into them, so the calling convention this warning is about never
// applies.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "topology/director_rows.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/simd/dispatch.hpp"
#include "topology/frames.hpp"

namespace kestrin::topology {
namespace {

using simd::abs_lanes;
using simd::copysign_lanes;
using simd::load;
using simd::load_pairs;
using simd::MaskOf;
using simd::store;

constexpr double kNormLo = 1e-150, kNormHi = 1e150;
constexpr double kNearTie = 4e-12;

// The half-angle directions of a row and its `below` bits (zeroed by the
// caller); true when some vertex is outside the range where they are computed
// this way (see director_row). Vector chunks start at multiples of the lane
// count, which divides 64, so a chunk's bits never straddle two words.
template <class Isa>
[[gnu::always_inline]] inline bool director_row_lanes(const double* q, std::size_t n, double* x, double* y,
                                                      std::uint64_t* below) {
    constexpr std::size_t L = Isa::lanes;
    unsigned outside = 0;
    std::size_t j = 0;
    using V = typename Isa::V;
    using M = MaskOf<V>;
    for (; j + L <= n; j += L) {
        V q1, q2;
        load_pairs(q + 2 * j, q1, q2, std::make_index_sequence<L>{});
        const V norm = Isa::sqrt(q1 * q1 + q2 * q2);
        const M right = q1 >= 0.0;
        const V dy = right ? q2 : copysign_lanes(norm - q1, q2);
        store(x + j, right ? norm + q1 : abs_lanes(q2));
        store(y + j, dy);
        below[j / 64] |= static_cast<std::uint64_t>(Isa::less(dy, V{})) << (j % 64);
        outside |= Isa::outside(norm, kNormLo, kNormHi);
    }
    for (; j < n; ++j) {
        const double q1 = q[2 * j], q2 = q[2 * j + 1];
        const double norm = std::sqrt(q1 * q1 + q2 * q2);
        const bool right = q1 >= 0.0;
        x[j] = right ? norm + q1 : std::fabs(q2);
        y[j] = right ? q2 : std::copysign(norm - q1, q2);
        below[j / 64] |= static_cast<std::uint64_t>(y[j] < 0.0) << (j % 64);
        outside |= !(norm >= kNormLo && norm <= kNormHi);
    }
    return outside != 0;
}

template <class Isa>
[[gnu::always_inline]] inline void edge_row_lanes(const double* xa, const double* ya, const double* xb,
                                                  const double* yb, std::size_t n, std::uint64_t* flipped,
                                                  std::uint64_t* near_tie) {
    constexpr std::size_t L = Isa::lanes;
    for (std::size_t w = 0; w < bit_words(n); ++w) {
        const std::size_t base = 64 * w, end = std::min(n, base + 64);
        std::uint64_t flip = 0, near = 0;
        std::size_t j = base;
        using V = typename Isa::V;
        for (; j + L <= end; j += L) {
            const V ax = load<V>(xa + j), ay = load<V>(ya + j), bx = load<V>(xb + j), by = load<V>(yb + j);
            const V dot = ax * bx + ay * by;
            const V scale = (abs_lanes(ax) + abs_lanes(ay)) * (abs_lanes(bx) + abs_lanes(by));
            flip |= static_cast<std::uint64_t>(Isa::less(dot, V{})) << (j - base);
            near |= static_cast<std::uint64_t>(Isa::less(abs_lanes(dot), kNearTie * scale)) << (j - base);
        }
        for (; j < end; ++j) {
            const double dot = xa[j] * xb[j] + ya[j] * yb[j];
            const double scale = (std::fabs(xa[j]) + std::fabs(ya[j])) * (std::fabs(xb[j]) + std::fabs(yb[j]));
            flip |= static_cast<std::uint64_t>(dot < 0.0) << (j - base);
            near |= static_cast<std::uint64_t>(std::fabs(dot) < kNearTie * scale) << (j - base);
        }
        flipped[w] = flip;
        near_tie[w] = near;
    }
}

// The row kernels for one instruction set; simd::dispatch compiles an entry
// point per set with everything inlined into it.
template <class Isa>
struct DirectorRowLanes {
    static bool run(const double* q, std::size_t n, double* x, double* y, std::uint64_t* below) {
        return director_row_lanes<Isa>(q, n, x, y, below);
    }
};

template <class Isa>
struct EdgeRowLanes {
    static void run(const double* xa, const double* ya, const double* xb, const double* yb, std::size_t n,
                    std::uint64_t* flipped, std::uint64_t* near_tie) {
        edge_row_lanes<Isa>(xa, ya, xb, yb, n, flipped, near_tie);
    }
};

}  // namespace

void director_row(const double* q, std::size_t n, DirectorRow& out) {
    out.x.resize(n);
    out.y.resize(n);
    out.below.assign(bit_words(n), 0);
    out.has_nan = false;
    if (!simd::dispatch<DirectorRowLanes>(q, n, out.x.data(), out.y.data(), out.below.data())) return;
    std::fill(out.below.begin(), out.below.end(), 0);
    for (std::size_t j = 0; j < n; ++j) {
        const auto [x, y] = director_direction(q[2 * j], q[2 * j + 1]);
        out.x[j] = x;
        out.y[j] = y;
        out.below[j / 64] |= static_cast<std::uint64_t>(y < 0.0) << (j % 64);
        out.has_nan |= std::isnan(x);
    }
}

void edge_row(const double* xa, const double* ya, const double* xb, const double* yb, std::size_t n, EdgeRow& out) {
    out.flipped.resize(bit_words(n));
    out.near_tie.resize(bit_words(n));
    simd::dispatch<EdgeRowLanes>(xa, ya, xb, yb, n, out.flipped.data(), out.near_tie.data());
}

}  // namespace kestrin::topology
