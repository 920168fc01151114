#pragma once
// Integer cells of a spatial hash over positions in length units: a
// position maps to (floor(x/h), floor(y/h), floor(z/h)). Far positions
// saturate at the ends of the signed 64-bit range and NaN maps to 0, so any
// double has a cell; neighbour offsets that would leave the range are
// reported instead of wrapping.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "topology/disclination_records.hpp"

namespace kestrin::topology {

struct CellKey {
    std::int64_t x = 0, y = 0, z = 0;
    friend bool operator==(const CellKey&, const CellKey&) = default;
};

struct CellKeyHash {
    std::size_t operator()(const CellKey& k) const {
        // Large odd multipliers mix the three coordinates (as in the usual
        // spatial hashing of grid cells).
        const std::uint64_t h = static_cast<std::uint64_t>(k.x) * 0x9E3779B97F4A7C15ull ^
                                static_cast<std::uint64_t>(k.y) * 0xC2B2AE3D27D4EB4Full ^
                                static_cast<std::uint64_t>(k.z) * 0x165667B19E3779F9ull;
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

// floor(v), saturating; NaN gives 0.
inline std::int64_t saturating_floor(double v) {
    if (std::isnan(v)) return 0;
    const double f = std::floor(v);
    // 2^63 is exactly representable; anything at or above it saturates.
    if (f >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (f < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(f);
}

inline CellKey cell_of(const Vec3& p, double h) {
    return {saturating_floor(p[0] / h), saturating_floor(p[1] / h), saturating_floor(p[2] / h)};
}

// k + (dx, dy, dz), or false when a coordinate would leave the range.
inline bool offset_cell(const CellKey& k, std::int64_t dx, std::int64_t dy, std::int64_t dz, CellKey& out) {
    return !__builtin_add_overflow(k.x, dx, &out.x) && !__builtin_add_overflow(k.y, dy, &out.y) &&
           !__builtin_add_overflow(k.z, dz, &out.z);
}

inline double squared_distance(const Vec3& a, const Vec3& b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

}  // namespace kestrin::topology
