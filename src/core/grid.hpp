#pragma once
// Periodic Cartesian grids of any dimension. A grid is its extents along each
// axis and one spacing dx shared by all axes. Vertices are stored with the
// first axis slowest and the last fastest: vertex (i, j) of a 2D grid at flat
// index i*ny + j, vertex (i, j, l) of a 3D grid at (i*ny + j)*nz + l.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

namespace kestrin {

template <std::size_t D>
class Grid {
    static_assert(D >= 1);

public:
    using Extents = std::array<std::uint64_t, D>;
    static constexpr std::size_t dims = D;

    constexpr Grid() = default;
    constexpr Grid(const Extents& n, double dx) : n_(n), dx_(dx) {}

    constexpr const Extents& extents() const { return n_; }
    constexpr std::uint64_t extent(std::size_t axis) const { return n_[axis]; }
    constexpr double dx() const { return dx_; }
    constexpr std::uint64_t nx() const { return n_[0]; }
    constexpr std::uint64_t ny() const requires(D >= 2) { return n_[1]; }
    constexpr std::uint64_t nz() const requires(D >= 3) { return n_[2]; }

    // No vertex at all (some extent is zero).
    constexpr bool empty() const {
        for (std::uint64_t e : n_)
            if (e == 0) return true;
        return false;
    }
    // The vertex count; meaningful once the grid has been given storage
    // (checked_storage refuses products that do not fit).
    constexpr std::size_t vertices() const {
        std::size_t v = 1;
        for (std::uint64_t e : n_) v *= static_cast<std::size_t>(e);
        return v;
    }
    constexpr std::size_t index(std::uint64_t i, std::uint64_t j) const requires(D == 2) {
        return static_cast<std::size_t>(i * n_[1] + j);
    }
    constexpr std::size_t index(std::uint64_t i, std::uint64_t j, std::uint64_t l) const requires(D == 3) {
        return static_cast<std::size_t>((i * n_[1] + j) * n_[2] + l);
    }

    // Same extents; the spacing is not compared (stencils take it from the
    // field they differentiate).
    constexpr bool same_extents(const Grid& o) const { return n_ == o.n_; }

private:
    Extents n_{};
    double dx_ = 1.0;
};

// The number of stored values, vertices times `comps`, refusing grids whose
// storage cannot be addressed: a product that wraps past 2^64 would otherwise
// make a tiny buffer that every stencil then overruns.
template <std::size_t D>
std::size_t checked_storage(const Grid<D>& g, std::uint64_t comps) {
    constexpr std::uint64_t limit = std::numeric_limits<std::size_t>::max() / sizeof(double) / 8;
    std::uint64_t n = comps;
    bool zero = comps == 0;
    for (std::uint64_t e : g.extents()) zero = zero || e == 0;
    if (zero) return 0;
    for (std::uint64_t e : g.extents()) {
        if (e > limit / n) throw std::length_error("grid too large");
        n *= e;
    }
    return static_cast<std::size_t>(n);
}

inline std::size_t checked_storage(std::uint64_t nx, std::uint64_t ny, std::uint64_t comps) {
    return checked_storage(Grid<2>({nx, ny}, 1.0), comps);
}

namespace detail {
template <class F, std::size_t N, std::size_t... I>
[[gnu::always_inline]] inline void call_with_rows(F& f, std::size_t k, const std::array<std::size_t, N>& rows,
                                                  std::size_t j, std::size_t jp, std::size_t jm,
                                                  std::index_sequence<I...>) {
    f(k, (rows[I] + j)..., jp, jm);
}
}  // namespace detail

// Calls f(k, kp0, km0, kp1, km1, ...) for every vertex in flat order with the
// flat index k of the vertex and those of its periodic neighbours one step up
// and down each axis in turn: f(k, kip, kim, kjp, kjm) on a 2D grid, with
// (i+1, j), (i-1, j), (i, j+1), (i, j-1). Only the first and last index of an
// axis wrap, so the interior of each row needs no modulo. An axis of one
// vertex is its own neighbour.
template <std::size_t D, class F>
void for_each_periodic_vertex(const Grid<D>& g, F&& f) {
    if (g.empty()) return;
    const std::uint64_t nl = g.extent(D - 1);
    // Strides of the leading axes, and the multi-index of the current row
    // (all axes but the last), advanced like an odometer.
    std::array<std::size_t, D> stride{};
    stride[D - 1] = 1;
    for (std::size_t a = D - 1; a-- > 0;) stride[a] = stride[a + 1] * static_cast<std::size_t>(g.extent(a + 1));
    std::array<std::uint64_t, D> idx{};
    std::size_t rows = 1;
    for (std::size_t a = 0; a + 1 < D; ++a) rows *= static_cast<std::size_t>(g.extent(a));
    constexpr std::size_t n_nb = 2 * (D - 1);
    std::array<std::size_t, n_nb> nb{};
    for (std::size_t r = 0; r < rows; ++r) {
        std::size_t row = 0;
        for (std::size_t a = 0; a + 1 < D; ++a) row += static_cast<std::size_t>(idx[a]) * stride[a];
        for (std::size_t a = 0; a + 1 < D; ++a) {
            const std::uint64_t n = g.extent(a), i = idx[a];
            const std::size_t base = row - static_cast<std::size_t>(i) * stride[a];
            nb[2 * a] = base + static_cast<std::size_t>(i + 1 == n ? 0 : i + 1) * stride[a];
            nb[2 * a + 1] = base + static_cast<std::size_t>(i == 0 ? n - 1 : i - 1) * stride[a];
        }
        const auto seq = std::make_index_sequence<n_nb>{};
        detail::call_with_rows(f, row, nb, 0, row + (nl > 1 ? 1 : 0), row + nl - 1, seq);
        for (std::size_t j = 1; j + 1 < nl; ++j)
            detail::call_with_rows(f, row + j, nb, j, row + j + 1, row + j - 1, seq);
        if (nl > 1) detail::call_with_rows(f, row + nl - 1, nb, nl - 1, row, row + nl - 2, seq);
        for (std::size_t a = D - 1; a-- > 0;) {
            if (++idx[a] < g.extent(a)) break;
            idx[a] = 0;
        }
    }
}

}  // namespace kestrin
