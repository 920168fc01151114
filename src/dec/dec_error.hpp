#pragma once
// The error value of the DEC library: what assembling or applying operators
// on a mesh can report to a caller.
#include <cstdint>
#include <string>
#include <variant>

namespace kestrin::dec {

struct DecEmptyMesh {};
struct DecLengthMismatch {
    std::uint64_t expected;
    std::uint64_t got;
};
struct DecNotWellCentred {
    std::uint64_t simplex;
    double dual_volume;
};
struct DecSingularLaplacian {};
struct DecIndexOutOfRange {
    std::uint64_t index;
    std::uint64_t size;
};
struct DecLinearAlgebra {
    std::string message;
};

class DecError {
public:
    using Variant = std::variant<DecEmptyMesh, DecLengthMismatch, DecNotWellCentred, DecSingularLaplacian,
                                 DecIndexOutOfRange, DecLinearAlgebra>;
    template <class V>
    DecError(V v) : v_(std::move(v)) {}

    const Variant& variant() const { return v_; }
    std::string text() const;

private:
    Variant v_;
};

}  // namespace kestrin::dec
