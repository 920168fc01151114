#include "topology/cell_clusters.hpp"

#include <array>

#include "core/internal_fault.hpp"

namespace kestrin::topology {

std::vector<CellCluster> cell_clusters(std::span<const std::int8_t> value, std::uint64_t nx, std::uint64_t ny) {
    require(covers_grid(value.size(), nx, ny), "cell_clusters: value array shorter than nx * ny");
    std::vector<CellCluster> out;
    const std::uint64_t n = nx * ny;
    if (n == 0) return out;
    // The eight neighbours in the order the fill tries them.
    constexpr std::array<std::array<int, 2>, 8> kSteps{
        {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}}};
    const std::int8_t* v = value.data();
    std::vector<std::uint8_t> visited_store(n, 0);
    std::uint8_t* visited = visited_store.data();
    // The stack holds coordinates, so no member costs a division.
    struct Cell {
        std::uint64_t x, y;
    };
    std::vector<Cell> stack;
    for (std::uint64_t sx0 = 0; sx0 < nx; ++sx0) {
        for (std::uint64_t sy0 = 0; sy0 < ny; ++sy0) {
            const std::uint64_t seed = sx0 * ny + sy0;
            if (v[seed] == 0 || visited[seed]) continue;
            const bool positive = v[seed] > 0;
            CellCluster c;
            c.sign = positive ? 1 : -1;
            visited[seed] = 1;
            stack.push_back({sx0, sy0});
            while (!stack.empty()) {
                const auto [x, y] = stack.back();
                stack.pop_back();
                c.sum_x += x;
                c.sum_y += y;
                c.count += 1;
                c.value_sum += v[x * ny + y];
                for (const auto& [dx, dy] : kSteps) {
                    // Unsigned wrap-around turns a step off the low edge into a
                    // huge index, which the bound test rejects like the high edge.
                    const std::uint64_t xn = x + static_cast<std::uint64_t>(static_cast<std::int64_t>(dx));
                    const std::uint64_t yn = y + static_cast<std::uint64_t>(static_cast<std::int64_t>(dy));
                    if (xn >= nx || yn >= ny) continue;
                    const std::uint64_t k = xn * ny + yn;
                    if (visited[k] || v[k] == 0 || (v[k] > 0) != positive) continue;
                    visited[k] = 1;
                    stack.push_back({xn, yn});
                }
            }
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace kestrin::topology
