#pragma once
// Wavenumbers of the central-difference symbol: a centred first difference
// (f(x + dx) - f(x - dx)) / (2 dx) multiplies the mode exp(i k x) by
// i sin(k dx) / dx, so spectral solvers that must agree with the real-space
// stencils use sin(2 pi m / n) / dx in place of k.
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace kestrin::spectral {

// Signed index m - n above n/2 (integer halving), m otherwise. At the
// Nyquist index of an even n the symbol is sin(pi)/dx, about 1.2e-16/dx.
inline double sine_wavenumber(std::uint64_t m, std::uint64_t n, double dx) {
    const double f = m > n / 2 ? -static_cast<double>(n - m) : static_cast<double>(m);
    return std::sin(2.0 * std::numbers::pi * f / static_cast<double>(n)) / dx;
}

// The symbols of every index of each axis of a D-dimensional grid.
template <std::size_t D>
class SineWavenumberTables {
public:
    void fill(const std::array<std::uint64_t, D>& shape, double dx) {
        for (std::size_t a = 0; a < D; ++a) {
            k_[a].resize(static_cast<std::size_t>(shape[a]));
            for (std::uint64_t m = 0; m < shape[a]; ++m) k_[a][m] = sine_wavenumber(m, shape[a], dx);
        }
    }
    const std::vector<double>& axis(std::size_t a) const { return k_[a]; }

private:
    std::array<std::vector<double>, D> k_;
};

}  // namespace kestrin::spectral
