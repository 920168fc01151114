#pragma once
// The vertex count nx*ny of a 2D grid taken from user input, where the
// product may not fit in 64 bits. A wrapped product would let a mismatched
// size pass as equal and print a meaningless number, so every check and
// message goes through these helpers instead of multiplying.
#include <cstdint>
#include <optional>
#include <string>

#include "core/numfmt.hpp"

namespace kestrin {

// nx*ny, or nullopt when it exceeds 2^64 - 1.
inline std::optional<std::uint64_t> vertex_count(std::uint64_t nx, std::uint64_t ny) {
    std::uint64_t n;
    if (__builtin_mul_overflow(nx, ny, &n)) return std::nullopt;
    return n;
}

// Whether `size` values are exactly nx*ny (never when the product overflows).
inline bool holds_vertex_count(std::uint64_t size, std::uint64_t nx, std::uint64_t ny) {
    const auto n = vertex_count(nx, ny);
    return n && *n == size;
}

// The count in decimal, or "nx*ny (A x B)" with the true factors when it
// does not fit.
inline std::string vertex_count_text(std::uint64_t nx, std::uint64_t ny) {
    if (const auto n = vertex_count(nx, ny)) return fmt::integer(*n);
    return "nx*ny (" + fmt::integer(nx) + " x " + fmt::integer(ny) + ")";
}

// "nx*ny = N", or "nx*ny (A x B)" when it does not fit: the tail of the
// messages that state what a length must equal.
inline std::string vertex_count_equation(std::uint64_t nx, std::uint64_t ny) {
    if (const auto n = vertex_count(nx, ny)) return "nx*ny = " + fmt::integer(*n);
    return vertex_count_text(nx, ny);
}

// The same for a 3D grid: nx*ny*nz, or nullopt when it exceeds 2^64 - 1.
inline std::optional<std::uint64_t> vertex_count(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz) {
    std::uint64_t n;
    if (__builtin_mul_overflow(nx, ny, &n) || __builtin_mul_overflow(n, nz, &n)) {
        // A zero factor makes the product 0 whatever the others are.
        if (nx == 0 || ny == 0 || nz == 0) return 0;
        return std::nullopt;
    }
    return n;
}

// The count in decimal, or "nx*ny*nz (A x B x C)" when it does not fit.
inline std::string vertex_count_text(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz) {
    if (const auto n = vertex_count(nx, ny, nz)) return fmt::integer(*n);
    return "nx*ny*nz (" + fmt::integer(nx) + " x " + fmt::integer(ny) + " x " + fmt::integer(nz) + ")";
}

}  // namespace kestrin
