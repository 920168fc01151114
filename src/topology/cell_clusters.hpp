#pragma once
// Connected clusters of flagged cells on an nx by ny grid: cells with a
// non-zero signed value, joined to their eight neighbours inside the grid
// (never across the periodic seam) when the neighbour's value has the same
// sign as the cluster's first cell. Both 2D defect detectors group their
// flagged cells this way and turn each cluster into one defect record.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrin::topology {

// Integer sums over the members of one cluster. Index sums are exact in any
// traversal order, so the cluster's mean position does not depend on how the
// flood fill walks it.
struct CellCluster {
    std::uint64_t sum_x = 0;     // sum of the members' slow indices
    std::uint64_t sum_y = 0;     // sum of the members' fast indices
    std::uint64_t count = 0;     // number of members
    std::int64_t value_sum = 0;  // sum of the members' values
    std::int8_t sign = 0;        // sign of the members' values, +1 or -1
};

// True when an array of `size` entries covers an nx by ny grid, decided
// without forming nx * ny (which may wrap).
inline bool covers_grid(std::size_t size, std::uint64_t nx, std::uint64_t ny) {
    return nx == 0 || ny == 0 || ny <= size / nx;
}

// The clusters of `value` (cell (x, y) at x * ny + y), in the storage order
// of their first cell. Iterative fill with an explicit stack, so a cluster
// of every cell of a large grid needs no recursion depth. `value` shorter
// than nx * ny is an internal fault.
std::vector<CellCluster> cell_clusters(std::span<const std::int8_t> value, std::uint64_t nx, std::uint64_t ny);

}  // namespace kestrin::topology
