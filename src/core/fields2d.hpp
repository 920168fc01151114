#pragma once
// The three 2D fields on a periodic nx by ny grid with spacing dx. Value
// types: every operation returns a new field.
#include <array>
#include <cstdint>
#include <vector>

#include "core/field.hpp"

namespace kestrin {

using Grid2D = Grid<2>;

inline Grid2D grid2d(std::uint64_t nx, std::uint64_t ny, double dx) { return Grid2D({nx, ny}, dx); }

// Traceless symmetric order tensor Q = [[q1, q2], [q2, -q1]], stored as
// (q1, q2) pairs per vertex.
class QField2D : public Field<2, 2, QField2D> {
public:
    using Field::Field;

    double q1(std::size_t k) const { return at(k, 0); }
    double q2(std::size_t k) const { return at(k, 1); }

    static QField2D zeros(std::uint64_t nx, std::uint64_t ny, double dx);
    static QField2D uniform(std::uint64_t nx, std::uint64_t ny, std::array<double, 2> q, double dx);
    // Seeded field from a 64-bit LCG, components uniform in [-amplitude, amplitude].
    static QField2D random_perturbation(std::uint64_t nx, std::uint64_t ny, double dx, double amplitude,
                                        std::uint64_t seed);

    std::vector<double> order_param_sq() const;
    // Mean of S = 2 |q| over the vertices, summed in vertex order.
    double mean_order_param() const;
    double max_norm() const;
    QField2D laplacian() const;
    // Sum with a field on the same extents (an internal fault otherwise).
    QField2D add(const QField2D& other) const;
    QField2D scale(double s) const;
    // Each vertex lifted to the 3x3 tensor [[q1, q2, 0], [q2, -q1, 0], [0, 0, 0]], row-major.
    std::vector<std::array<double, 9>> to_q3d() const;
};

class ScalarField2D : public Field<2, 1, ScalarField2D> {
public:
    using Field::Field;

    static ScalarField2D zeros(std::uint64_t nx, std::uint64_t ny, double dx);
    static ScalarField2D uniform(std::uint64_t nx, std::uint64_t ny, double dx, double val);

    double mean_value() const;
    double variance() const;
    double max_value() const;
    double min_value() const;
    double mean_gradient_sq() const;
    ScalarField2D laplacian() const;
};

class VelocityField2D : public Field<2, 2, VelocityField2D> {
public:
    using Field::Field;

    static VelocityField2D zeros(std::uint64_t nx, std::uint64_t ny, double dx);

    // Upwind advection term (u . grad) of each component; the caller subtracts it.
    QField2D advect(const QField2D& q) const;
    ScalarField2D advect_scalar(const ScalarField2D& phi) const;
};

}  // namespace kestrin
