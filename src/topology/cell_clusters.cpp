#include "topology/cell_clusters.hpp"

#include <array>

#include "core/internal_fault.hpp"

namespace kestrin {

std::vector<CellCluster> cell_clusters(std::span<const std::int8_t> value, std::uint64_t nx, std::uint64_t ny) {
    require(covers_grid(value.size(), nx, ny), "cell_clusters: value array shorter than nx * ny");
    std::vector<CellCluster> out;
    const std::uint64_t n = nx * ny;
    if (n == 0) return out;
    // The eight neighbours in the order the fill tries them.
    constexpr std::array<std::array<int, 2>, 8> kSteps{
        {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}}};
    std::vector<std::uint8_t> visited(n, 0);
    std::vector<std::uint64_t> stack;
    for (std::uint64_t seed = 0; seed < n; ++seed) {
        if (value[seed] == 0 || visited[seed]) continue;
        const bool positive = value[seed] > 0;
        CellCluster c;
        c.sign = positive ? 1 : -1;
        visited[seed] = 1;
        stack.push_back(seed);
        while (!stack.empty()) {
            const std::uint64_t cell = stack.back();
            stack.pop_back();
            const std::uint64_t x = cell / ny, y = cell % ny;
            c.sum_x += x;
            c.sum_y += y;
            c.count += 1;
            c.value_sum += value[cell];
            for (const auto& [sx, sy] : kSteps) {
                // Unsigned wrap-around turns a step off the low edge into a
                // huge index, which the bound test rejects like the high edge.
                const std::uint64_t xn = x + static_cast<std::uint64_t>(static_cast<std::int64_t>(sx));
                const std::uint64_t yn = y + static_cast<std::uint64_t>(static_cast<std::int64_t>(sy));
                if (xn >= nx || yn >= ny) continue;
                const std::uint64_t k = xn * ny + yn;
                const std::int8_t v = value[k];
                if (visited[k] || v == 0 || (v > 0) != positive) continue;
                visited[k] = 1;
                stack.push_back(k);
            }
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace kestrin
