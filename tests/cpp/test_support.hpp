#pragma once
// Grids and seeded random fields shared by the C++ tests.
#include <cstdint>

#include "core/fields2d.hpp"

namespace kestrin::testing {

// One grid of a table of cases.
struct GridCase {
    std::uint64_t nx, ny;
    double dx;
};

// Components uniform in [-amplitude, amplitude] from the seeded Q generator.
inline QField2D random_q(const GridCase& g, double amplitude, std::uint64_t seed) {
    return QField2D::random_perturbation(g.nx, g.ny, g.dx, amplitude, seed);
}

// A velocity of the same layout as Q, drawn by the Q generator.
inline VelocityField2D random_velocity(std::uint64_t nx, std::uint64_t ny, double dx, std::uint64_t seed,
                                       double amplitude = 0.8) {
    const QField2D r = QField2D::random_perturbation(nx, ny, dx, amplitude, seed);
    return VelocityField2D(r.grid(), r.values());
}

// phi = mean + the first Q component, in [mean - amplitude, mean + amplitude].
inline ScalarField2D random_phi(std::uint64_t nx, std::uint64_t ny, double dx, std::uint64_t seed, double mean = 0.2,
                                double amplitude = 0.4) {
    const QField2D r = QField2D::random_perturbation(nx, ny, dx, amplitude, seed);
    ScalarField2D phi = ScalarField2D::zeros(nx, ny, dx);
    for (std::size_t k = 0; k < phi.len(); ++k) phi.data()[k] = mean + r.q1(k);
    return phi;
}

}  // namespace kestrin::testing
