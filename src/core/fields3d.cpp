/*
 * Builds the three 3D field types and computes quantities derived from them. It has zero and
 * uniform constructors, a seeded random Q field, the periodic Laplacian of Q, the largest
 * per-vertex Q magnitude, the scalar mean and maximum, and the strain-rate and vorticity split of
 * the velocity gradient at one vertex. Each factory starts from the field that zeros builds on
 * grid3d and then fills it. The stencils read flat storage directly: five doubles per Q vertex and
 * three per velocity vertex, with vertex k at offset comps*k.
 */
#include "core/fields3d.hpp"

#include <cmath>
#include <limits>

#include "core/internal_fault.hpp"
#include "core/noise.hpp"

namespace kestrin {

QField3D QField3D::zeros(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, double dx) {
    return QField3D(grid3d(nx, ny, nz, dx));
}

QField3D QField3D::uniform(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, double dx,
                           const std::array<double, 5>& q) {
    QField3D f = zeros(nx, ny, nz, dx);
    f.fill_each_vertex(q);
    return f;
}

KResult<QField3D> QField3D::random_perturbation(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, double dx,
                                                double amplitude, std::uint64_t seed) {
    const double span = 2.0 * amplitude;
    // NaN fails this test because NaN > 0 is false. A huge finite amplitude fails too, because
    // 2*amplitude overflows to infinity.
    if (!(amplitude > 0) || !std::isfinite(span))
        return std::unexpected(KError::invalid("amplitude must be positive with 2*amplitude finite"));
    QField3D f = zeros(nx, ny, nz, dx);
    // xoshiro256++ seeded as the noise source is, but with 52-bit uniforms
    // u = (next >> 12) 2^-52 in [0, 1), one draw per value in storage order.
    LangevinNoise gen = LangevinNoise::from_seed(seed);
    for (double& v : f.mutable_values()) {
        // The top 52 bits of each word times 2^-52 give a multiple of 2^-52 below 1. Draws follow
        // the order of mutable_values, so the same seed and extents always give the same field.
        const double u = static_cast<double>(gen.next_u64() >> 12) * 0x1.0p-52;
        // With amplitude 0.1, u = 0 gives -0.1 and u just below 1 gives just below 0.1.
        v = span * u - amplitude;
    }
    return f;
}

// Each output component is (sum of the six axis neighbours minus 6 times the centre) / dx^2, with
// neighbour indices from for_each_periodic_vertex. A uniform field gives zero everywhere. On an
// axis of one vertex both neighbours are the vertex itself, so that axis adds nothing.
QField3D QField3D::laplacian() const {
    QField3D out = like();
    const double* v = data();
    double* o = out.data();
    const double dx2 = dx() * dx();
    for_each_periodic_vertex(grid(), [&](std::size_t k, std::size_t kip, std::size_t kim, std::size_t kjp,
                                         std::size_t kjm, std::size_t klp, std::size_t klm) {
        for (std::size_t c = 0; c < 5; ++c) {
            const double sum =
                v[5 * kip + c] + v[5 * kim + c] + v[5 * kjp + c] + v[5 * kjm + c] + v[5 * klp + c] + v[5 * klm + c];
            o[5 * k + c] = (sum - 6.0 * v[5 * k + c]) / dx2;
        }
    });
    return out;
}

// Starting from 0 makes an empty field return 0.
double QField3D::max_norm() const {
    double m = 0.0;
    const double* d = data();
    for (std::size_t k = 0; k < len(); ++k) {
        const double* q = d + 5 * k;
        // Formed as q[0] + q[3], the opposite sign of -(q11 + q22), which leaves its square
        // unchanged.
        const double q33 = q[0] + q[3];
        // Each stored entry and q33 once; the off-diagonal ones not doubled.
        const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3] + q[4] * q[4] + q33 * q33);
        if (n > m) m = n;  // NaN never compares greater
    }
    return m;
}

ScalarField3D ScalarField3D::zeros(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, double dx) {
    return ScalarField3D(grid3d(nx, ny, nz, dx));
}

ScalarField3D ScalarField3D::uniform(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, double dx, double val) {
    return ScalarField3D(grid3d(nx, ny, nz, dx), val);
}

// An empty field divides 0 by 0 and returns NaN, and a single NaN value makes the mean NaN.
double ScalarField3D::mean() const {
    double sum = 0.0;
    for (double v : values()) sum += v;
    return sum / static_cast<double>(len());
}

double ScalarField3D::max() const {
    // An empty field returns this -infinity, and a NaN value never compares greater, so it is
    // skipped.
    double m = -std::numeric_limits<double>::infinity();
    for (double v : values())
        if (v > m) m = v;
    return m;
}

VelocityField3D VelocityField3D::zeros(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, double dx) {
    return VelocityField3D(grid3d(nx, ny, nz, dx));
}

VelocityField3D VelocityField3D::uniform(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, double dx,
                                         const std::array<double, 3>& u) {
    VelocityField3D f = zeros(nx, ny, nz, dx);
    f.fill_each_vertex(u);
    return f;
}

VelocityGradient VelocityField3D::velocity_gradient_at(std::size_t k) const {
    require(k < len(), "velocity_gradient_at: vertex index out of range");
    const std::uint64_t nx_ = nx(), ny_ = ny(), nz_ = nz();
    // Splits k by the grid's storage order. With ny = 4, nz = 5 and k = 27: l = 27 % 5 = 2, j =
    // (27 / 5) % 4 = 1, i = 27 / 5 / 4 = 1, and (1*4 + 1)*5 + 2 = 27.
    const std::uint64_t l = k % nz_, j = (k / nz_) % ny_, i = k / nz_ / ny_;
    const Grid3D& g = grid();
    // Neighbours one step up and down each axis, wrapped.
    const std::size_t nb[3][2] = {
        {g.index(i + 1 == nx_ ? 0 : i + 1, j, l), g.index(i == 0 ? nx_ - 1 : i - 1, j, l)},
        {g.index(i, j + 1 == ny_ ? 0 : j + 1, l), g.index(i, j == 0 ? ny_ - 1 : j - 1, l)},
        {g.index(i, j, l + 1 == nz_ ? 0 : l + 1), g.index(i, j, l == 0 ? nz_ - 1 : l - 1)},
    };
    const double* u = data();
    const double two_dx = 2.0 * dx();
    double gr[3][3];
    // gr[a][b] is the central difference of component b along axis a over 2 dx. On an axis of one
    // or two vertices both neighbours are the same vertex, so that derivative is zero.
    for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t b = 0; b < 3; ++b) gr[a][b] = (u[3 * nb[a][0] + b] - u[3 * nb[a][1] + b]) / two_dx;
    VelocityGradient out;
    // D takes the symmetric half and W the antisymmetric half, so D + W equals gr and W has a zero
    // diagonal.
    for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t b = 0; b < 3; ++b) {
            out.d[3 * a + b] = (gr[a][b] + gr[b][a]) / 2.0;
            out.w[3 * a + b] = (gr[a][b] - gr[b][a]) / 2.0;
        }
    return out;
}

}  // namespace kestrin
