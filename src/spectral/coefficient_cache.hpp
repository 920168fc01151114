#pragma once
// Per-shape coefficients (wavenumber tables, propagators, kernel spectra)
// kept between steps and rebuilt only when the parameters they are made of
// change.
//
// Parameters are compared by their bit patterns, not with ==: a rebuilt
// table must equal the kept one bit for bit, and it is a function of the
// bits. So 0.0 and -0.0 are different keys (1/dx differs in sign), and a NaN
// equals itself (the same NaN gives the same table; with == every step would
// rebuild).
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

namespace kestrin::spectral {

// The bit patterns of a tuple of doubles and integers.
template <class... T>
class BitKey {
public:
    explicit BitKey(T... v) : bits_{bits_of(v)...} {}
    friend bool operator==(const BitKey&, const BitKey&) = default;

private:
    template <class U>
    static std::uint64_t bits_of(U v) {
        if constexpr (std::is_floating_point_v<U>) {
            static_assert(sizeof(U) == sizeof(std::uint64_t), "BitKey takes doubles");
            return std::bit_cast<std::uint64_t>(v);
        } else {
            static_assert(std::is_integral_v<U> && sizeof(U) <= sizeof(std::uint64_t), "BitKey takes integers");
            return static_cast<std::uint64_t>(v);
        }
    }
    std::array<std::uint64_t, sizeof...(T)> bits_;
};

template <class... T>
BitKey(T...) -> BitKey<T...>;

// A Value built from a Key, rebuilt in place when the key changes. The
// value's storage is reused, so a rebuild of same-sized tables allocates
// nothing.
template <class Key, class Value>
class CoefficientCache {
public:
    CoefficientCache() = default;
    // Starts from preallocated storage; the first get still builds.
    explicit CoefficientCache(Value storage) : value_(std::move(storage)) {}

    // The value for `key`, calling build(value) first unless the value was
    // last built for an equal key. A build that throws leaves the cache
    // empty, so the next get builds again.
    template <class Build>
    const Value& get(const Key& key, Build&& build) {
        if (!key_ || !(*key_ == key)) {
            key_.reset();
            build(value_);
            key_.emplace(key);
        }
        return value_;
    }

private:
    std::optional<Key> key_;
    Value value_{};
};

}  // namespace kestrin::spectral
