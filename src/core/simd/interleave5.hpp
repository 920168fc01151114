#pragma once
// Shuffles between the interleaved layout of the 3D order tensor, five
// values (q11, q12, q13, q22, q23) per vertex, and component vectors.
//
// n consecutive vertices are 5n consecutive doubles, that is five vectors of
// n lanes ("flat" vectors: lane j of flat vector k is value 5n-block index
// f = k n + j, component f mod 5 of vertex f / 5). The helpers turn five flat
// vectors into five component vectors (lane l of component vector m is
// component m of vertex l) and back, and spread one value per vertex over
// the five flat positions of that vertex. They only move values, so a kernel
// using them rounds exactly as the scalar code does.
//
// Each output vector is assembled by a chain of two-input shuffles, one per
// source vector it draws lanes from beyond the first; the lane maps are
// worked out at compile time for the vector width.
#include <array>
#include <cstddef>
#include <utility>

#include "core/simd/lanes.hpp"

namespace kestrin::simd {
namespace five_detail {

// Where lane i of an output vector comes from: source vector `vec`, lane `lane`.
struct Source {
    std::size_t vec, lane;
};

// The distinct source vectors of one output vector, ascending.
template <class Map, std::size_t L>
constexpr std::array<std::size_t, L + 1> sources() {
    std::array<std::size_t, L + 1> s{};  // s[L] holds the count
    for (std::size_t v = 0; v < 5; ++v)
        for (std::size_t i = 0; i < L; ++i)
            if (Map::at(i).vec == v) {
                s[s[L]++] = v;
                break;
            }
    return s;
}

// The output lanes drawn from source s, merged into `acc` (which already
// holds every lane drawn from the sources before it).
template <class Map, std::size_t K, class V, std::size_t N, std::size_t... I>
[[gnu::always_inline]] inline V merge(const V (&src)[N], const V& acc, std::index_sequence<I...> lanes) {
    constexpr std::size_t L = sizeof...(I);
    constexpr auto s = sources<Map, L>();
    if constexpr (K >= s[L]) {
        return acc;
    } else {
        constexpr std::size_t v = s[K];
        const V next = __builtin_shufflevector(acc, src[v], (Map::at(I).vec == v ? L + Map::at(I).lane : I)...);
        return merge<Map, K + 1>(src, next, lanes);
    }
}

// Output lane i = src[Map::at(i).vec][Map::at(i).lane].
template <class Map, class V, std::size_t N, std::size_t... I>
[[gnu::always_inline]] inline V pick(const V (&src)[N], std::index_sequence<I...> lanes) {
    constexpr std::size_t L = sizeof...(I);
    constexpr auto s = sources<Map, L>();
    constexpr std::size_t v0 = s[0], v1 = s[L] > 1 ? s[1] : s[0];
    // The lanes of the first two sources in one shuffle, the rest merged in.
    const V first = __builtin_shufflevector(src[v0], src[v1],
                                            (Map::at(I).vec == v0   ? Map::at(I).lane
                                             : Map::at(I).vec == v1 ? L + Map::at(I).lane
                                                                    : 0)...);
    return merge<Map, 2>(src, first, lanes);
}

// Component m of vertex l from five flat vectors of L lanes: value 5 l + m.
template <std::size_t M, std::size_t L>
struct ComponentOfFlat {
    static constexpr Source at(std::size_t l) { return {(5 * l + M) / L, (5 * l + M) % L}; }
};

// Value f = K L + j of the flat vectors from five component vectors.
template <std::size_t K, std::size_t L>
struct FlatOfComponents {
    static constexpr Source at(std::size_t j) { return {(K * L + j) % 5, (K * L + j) / 5}; }
};

template <std::size_t... K, class V>
[[gnu::always_inline]] inline void to_components(const V (&flat)[5], V (&comp)[5], std::index_sequence<K...>) {
    ((comp[K] = pick<ComponentOfFlat<K, lanes_of<V>>>(flat, Lanes<V>{})), ...);
}

template <std::size_t... K, class V>
[[gnu::always_inline]] inline void to_flat(const V (&comp)[5], V (&flat)[5], std::index_sequence<K...>) {
    ((flat[K] = pick<FlatOfComponents<K, lanes_of<V>>>(comp, Lanes<V>{})), ...);
}

template <std::size_t K, class V, std::size_t... I>
[[gnu::always_inline]] inline V spread_one(const V& x, std::index_sequence<I...>) {
    return __builtin_shufflevector(x, x, ((K * sizeof...(I) + I) / 5)...);
}

template <std::size_t... K, class V>
[[gnu::always_inline]] inline void spread(const V& x, V (&flat)[5], std::index_sequence<K...>) {
    ((flat[K] = spread_one<K>(x, Lanes<V>{})), ...);
}

}  // namespace five_detail

// Five flat vectors of n vertices to their five component vectors.
template <class V>
[[gnu::always_inline]] inline void deinterleave5(const V (&flat)[5], V (&comp)[5]) {
    five_detail::to_components(flat, comp, std::make_index_sequence<5>{});
}

// Five component vectors to the flat vectors of the same n vertices.
template <class V>
[[gnu::always_inline]] inline void interleave5(const V (&comp)[5], V (&flat)[5]) {
    five_detail::to_flat(comp, flat, std::make_index_sequence<5>{});
}

// One value per vertex (lane l of x for vertex l) repeated at the vertex's
// five flat positions.
template <class V>
[[gnu::always_inline]] inline void spread5(const V& x, V (&flat)[5]) {
    five_detail::spread(x, flat, std::make_index_sequence<5>{});
}

}  // namespace kestrin::simd
