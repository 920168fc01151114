#pragma once
// Vectors of doubles and the lane helpers of the vectorised kernels: loads,
// stores, shuffles between the interleaved (q1, q2) layout and component
// vectors, and sign-bit operations.
//
// Every helper here only moves values or bits, or applies a correctly
// rounded IEEE operation lane by lane, so a kernel that evaluates a formula
// on vectors rounds exactly as the same formula on scalars. The helpers
// return vectors by value; a kernel including this header silences -Wpsabi,
// since they are always inlined into its entry points (core/simd/dispatch.hpp)
// and the calling convention that warning is about never applies.
#include <cstddef>
#include <cstdint>
#include <utility>

namespace kestrin::simd {

using Vec2 = double __attribute__((vector_size(16)));
using Vec4 = double __attribute__((vector_size(32)));
using Vec8 = double __attribute__((vector_size(64)));

template <class T>
[[gnu::always_inline]] inline T load(const double* p) {
    T v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
[[gnu::always_inline]] inline void store(double* p, const T& v) {
    __builtin_memcpy(p, &v, sizeof v);
}

// Lane counts as index sequences, for the shuffles below.
template <class V>
inline constexpr std::size_t lanes_of = sizeof(V) / sizeof(double);
template <class V>
using Lanes = std::make_index_sequence<lanes_of<V>>;

// (a0, b0, a1, b1, ...) stored at out: two component vectors written in the
// interleaved (q1, q2) layout of the fields.
template <class V, std::size_t... I>
[[gnu::always_inline]] inline void store_pairs(double* out, const V& a, const V& b, std::index_sequence<I...>) {
    constexpr std::size_t n = sizeof...(I);
    store(out, __builtin_shufflevector(a, b, (I % 2 ? n + I / 2 : I / 2)...));
    store(out + n, __builtin_shufflevector(a, b, (I % 2 ? n + (n + I) / 2 : (n + I) / 2)...));
}

// The even and the odd values of 2n interleaved ones.
template <class V, std::size_t... I>
[[gnu::always_inline]] inline void load_pairs(const double* in, V& a, V& b, std::index_sequence<I...>) {
    constexpr std::size_t n = sizeof...(I);
    const V lo = load<V>(in), hi = load<V>(in + n);
    a = __builtin_shufflevector(lo, hi, (2 * I)...);
    b = __builtin_shufflevector(lo, hi, (2 * I + 1)...);
}

// Shuffles within the (even, odd) lane pairs of a vector holding interleaved
// (q1, q2) pairs: swap the two, repeat one of them, or take even lanes from
// one vector and odd lanes from another.
template <class V, std::size_t... I>
[[gnu::always_inline]] inline V swap_pairs(const V& x, std::index_sequence<I...>) {
    return __builtin_shufflevector(x, x, (I ^ 1)...);
}

template <class V, std::size_t... I>
[[gnu::always_inline]] inline V dup_even(const V& x, std::index_sequence<I...>) {
    return __builtin_shufflevector(x, x, (I & ~std::size_t{1})...);
}

template <class V, std::size_t... I>
[[gnu::always_inline]] inline V dup_odd(const V& x, std::index_sequence<I...>) {
    return __builtin_shufflevector(x, x, (I | 1)...);
}

template <class V, std::size_t... I>
[[gnu::always_inline]] inline V even_odd(const V& even, const V& odd, std::index_sequence<I...>) {
    return __builtin_shufflevector(even, odd, (I % 2 ? sizeof...(I) + I : I)...);
}

// fabs and copysign lane by lane, on the sign bit as the scalar functions do.
template <class V>
using MaskOf = decltype(V{} < V{});

template <class V>
[[gnu::always_inline]] inline V abs_lanes(const V& v) {
    using M = MaskOf<V>;
    return (V)((M)v & ~(M{} + INT64_MIN));
}

template <class V>
[[gnu::always_inline]] inline V copysign_lanes(const V& magnitude, const V& sign) {
    using M = MaskOf<V>;
    const M bit = M{} + INT64_MIN;
    return (V)(((M)magnitude & ~bit) | ((M)sign & bit));
}

}  // namespace kestrin::simd
