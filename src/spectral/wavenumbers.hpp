#pragma once
// Angular wavenumbers of the modes of a periodic grid.
#include <array>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace kestrin::spectral {

// Angular wavenumber of index m on an axis of n points with spacing dx:
// 2 pi f / (n dx) with the signed frequency f = m for m <= n/2 and m - n
// above. For even n the Nyquist index n/2 takes the positive frequency.
inline double wavenumber(std::uint64_t m, std::uint64_t n, double dx) {
    const double f = m <= n / 2 ? static_cast<double>(m) : -static_cast<double>(n - m);
    return 2.0 * std::numbers::pi * f / (static_cast<double>(n) * dx);
}

// Wavenumbers of every index of an axis.
inline void fill_wavenumbers(std::vector<double>& k, std::uint64_t n, double dx) {
    k.resize(static_cast<std::size_t>(n));
    for (std::uint64_t m = 0; m < n; ++m) k[m] = wavenumber(m, n, dx);
}

// The wavenumbers of every index of each axis of a D-dimensional grid with
// one spacing on all axes. Every axis is tabulated in full, including the
// last, whose negative frequencies the half spectrum reaches only through
// the mirror modes.
template <std::size_t D>
class WavenumberTables {
public:
    void fill(const std::array<std::uint64_t, D>& shape, double dx) {
        for (std::size_t a = 0; a < D; ++a) fill_wavenumbers(k_[a], shape[a], dx);
    }
    const std::vector<double>& axis(std::size_t a) const { return k_[a]; }

private:
    std::array<std::vector<double>, D> k_;
};

}  // namespace kestrin::spectral
