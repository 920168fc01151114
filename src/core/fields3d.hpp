#pragma once
// The three 3D fields on a periodic nx by ny by nz grid with spacing dx,
// vertex (i, j, l) at (i*ny + j)*nz + l. Value types: every operation
// returns a new field or array.
#include <array>
#include <cstdint>
#include <vector>

#include "core/field.hpp"
#include "core/kerror.hpp"

namespace kestrin {

using Grid3D = Grid<3>;

inline Grid3D grid3d(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, double dx) {
    return Grid3D({nx, ny, nz}, dx);
}

// The symmetric traceless order tensor, stored as (q11, q12, q13, q22, q23)
// per vertex; q33 = -(q11 + q22) is never stored.
class QField3D : public Field<3, 5, QField3D> {
public:
    using Field::Field;

    static QField3D zeros(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, double dx);
    static QField3D uniform(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, double dx,
                            const std::array<double, 5>& q);
    // Components uniform in [-amplitude, amplitude) from xoshiro256++ seeded
    // by SplitMix64; refuses an amplitude that is not positive or whose
    // double is not finite.
    static KResult<QField3D> random_perturbation(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, double dx,
                                                 double amplitude, std::uint64_t seed);

    // Seven-point periodic Laplacian of every component, over dx^2.
    QField3D laplacian() const;
    // S = 1.5 times the largest eigenvalue, P = middle minus smallest, per
    // vertex; NaN at a vertex with a non-finite component.
    std::vector<double> scalar_order_s() const;
    std::vector<double> biaxiality_p() const;
    // Sum of S over N (NaN for an empty field).
    double mean_s() const;
    // Means of S and of P, from the closed-form eigenvalues of every vertex
    // (core/order3d_closed_form.hpp), summed in an order that depends only
    // on N (core/order3d_sums.hpp); NaN when a vertex is not finite or the
    // field is empty.
    struct OrderMeans {
        double mean_s, mean_p;
    };
    OrderMeans order_means() const;
    // Largest Frobenius norm over the vertices, NaN skipped, 0 when empty.
    double max_norm() const;
};

class ScalarField3D : public Field<3, 1, ScalarField3D> {
public:
    using Field::Field;

    static ScalarField3D zeros(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, double dx);
    static ScalarField3D uniform(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, double dx, double val);

    double mean() const;  // NaN for an empty field
    double max() const;   // NaN skipped; -inf for an empty field
};

// Strain rate D and vorticity W at one vertex, row-major 3x3, the first
// index the derivative direction: D_ab = (g_ab + g_ba)/2,
// W_ab = (g_ab - g_ba)/2 with g_ab = d_a u_b.
struct VelocityGradient {
    std::array<double, 9> d{}, w{};
};

class VelocityField3D : public Field<3, 3, VelocityField3D> {
public:
    using Field::Field;

    static VelocityField3D zeros(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, double dx);
    static VelocityField3D uniform(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, double dx,
                                   const std::array<double, 3>& u);

    // Periodic central differences at vertex k; k >= N is an internal fault.
    VelocityGradient velocity_gradient_at(std::size_t k) const;
};

}  // namespace kestrin
