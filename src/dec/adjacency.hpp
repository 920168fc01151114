#pragma once
// A ragged table of indices stored flat: row i is items[offsets[i] ..
// offsets[i+1]). One allocation per table instead of one per row.
#include <cstddef>
#include <span>
#include <vector>

namespace kestrin::dec {

struct Adjacency {
    std::vector<std::size_t> offsets{0};
    std::vector<std::size_t> items;

    std::size_t size() const { return offsets.size() - 1; }
    std::span<const std::size_t> operator[](std::size_t i) const {
        return {items.data() + offsets[i], offsets[i + 1] - offsets[i]};
    }
    friend bool operator==(const Adjacency&, const Adjacency&) = default;
};

// Builds the table of `rows` rows from (row, item) pairs emitted by `each`
// in the order the items are to appear: a counting pass, then a filling pass.
template <class Each>
Adjacency build_adjacency(std::size_t rows, Each&& each) {
    Adjacency a;
    a.offsets.assign(rows + 1, 0);
    each([&](std::size_t row, std::size_t) { ++a.offsets[row + 1]; });
    for (std::size_t i = 0; i < rows; ++i) a.offsets[i + 1] += a.offsets[i];
    a.items.resize(a.offsets[rows]);
    std::vector<std::size_t> fill(a.offsets.begin(), a.offsets.end() - 1);
    each([&](std::size_t row, std::size_t item) { a.items[fill[row]++] = item; });
    return a;
}

}  // namespace kestrin::dec
