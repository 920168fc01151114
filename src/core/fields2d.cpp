#include "core/fields2d.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/stencil.hpp"
#include "core/internal_fault.hpp"

namespace kestrin {
namespace {

// Periodic five-point Laplacian of every component of f.
template <class F>
F periodic_laplacian(const F& f) {
    constexpr std::size_t C = F::components;
    F out = f.like();
    const double* v = f.data();
    double* o = out.data();
    const double dx2 = f.dx() * f.dx();
    for_each_periodic_vertex(
        f.grid(), [&](std::size_t k, std::size_t kip, std::size_t kim, std::size_t kjp, std::size_t kjm) {
            for (std::size_t c = 0; c < C; ++c)
                o[C * k + c] = lap5(v[C * k + c], v[C * kip + c], v[C * kim + c], v[C * kjp + c], v[C * kjm + c], dx2);
        });
    return out;
}

// Upwind (u . grad) f of every component of f, with the velocity's spacing;
// the result takes u's grid.
template <class F>
F upwind_advect(const VelocityField2D& u, const F& f) {
    constexpr std::size_t C = F::components;
    u.require_same_extents(f, "velocity and advected field have different grids");
    F out(u.grid());
    const double* v = f.data();
    const double* w = u.data();
    double* o = out.data();
    const double dx = u.dx();
    for_each_periodic_vertex(
        u.grid(), [&](std::size_t k, std::size_t kip, std::size_t kim, std::size_t kjp, std::size_t kjm) {
            const double ux = w[2 * k], uy = w[2 * k + 1];
            for (std::size_t c = 0; c < C; ++c)
                o[C * k + c] =
                    upwind(ux, uy, v[C * k + c], v[C * kip + c], v[C * kim + c], v[C * kjp + c], v[C * kjm + c], dx);
        });
    return out;
}

}  // namespace

QField2D QField2D::zeros(std::uint64_t nx, std::uint64_t ny, double dx) { return QField2D(grid2d(nx, ny, dx)); }

QField2D QField2D::uniform(std::uint64_t nx, std::uint64_t ny, std::array<double, 2> q, double dx) {
    QField2D f = zeros(nx, ny, dx);
    f.fill_each_vertex(q);
    return f;
}

QField2D QField2D::random_perturbation(std::uint64_t nx, std::uint64_t ny, double dx, double amplitude,
                                       std::uint64_t seed) {
    // 64-bit linear congruential generator (arithmetic modulo 2^64); the
    // upper 32 bits of the state give a uniform number in [0, 1].
    constexpr std::uint64_t mul = 0x5851F42D4C957F2DULL, inc = 0x14057B7EF767814FULL;
    QField2D f = zeros(nx, ny, dx);
    std::uint64_t state = seed + 1;
    auto next = [&] {
        state = state * mul + inc;
        return static_cast<double>(state >> 32) / 4294967295.0;
    };
    double* d = f.data();
    for (std::size_t k = 0; k < f.len(); ++k) {
        const double u1 = next();
        const double u2 = next();
        d[2 * k] = amplitude * (2.0 * u1 - 1.0);
        d[2 * k + 1] = amplitude * (2.0 * u2 - 1.0);
    }
    return f;
}

std::vector<double> QField2D::order_param_sq() const {
    std::vector<double> out(len());
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = q1(k) * q1(k) + q2(k) * q2(k);
    return out;
}

double QField2D::mean_order_param() const {
    double sum = 0.0;
    for (std::size_t k = 0; k < len(); ++k) sum += 2.0 * std::sqrt(q1(k) * q1(k) + q2(k) * q2(k));
    return sum / static_cast<double>(nx() * ny());
}

double QField2D::max_norm() const {
    double m = 0.0;
    for (std::size_t k = 0; k < len(); ++k) {
        const double n = std::sqrt(q1(k) * q1(k) + q2(k) * q2(k));
        if (n > m) m = n;  // NaN never compares greater, so it is skipped
    }
    return m;
}

QField2D QField2D::laplacian() const { return periodic_laplacian(*this); }

QField2D QField2D::add(const QField2D& other) const {
    require_same_extents(other, "QField2D::add: grids differ");
    QField2D out = like();
    const double* a = data();
    const double* b = other.data();
    double* o = out.data();
    for (std::size_t i = 0; i < size(); ++i) o[i] = a[i] + b[i];
    return out;
}

QField2D QField2D::scale(double s) const {
    QField2D out = *this;
    for (double& v : out.mutable_values()) v *= s;
    return out;
}

std::vector<std::array<double, 9>> QField2D::to_q3d() const {
    std::vector<std::array<double, 9>> out(len());
    for (std::size_t k = 0; k < len(); ++k) out[k] = {q1(k), q2(k), 0.0, q2(k), -q1(k), 0.0, 0.0, 0.0, 0.0};
    return out;
}

ScalarField2D ScalarField2D::zeros(std::uint64_t nx, std::uint64_t ny, double dx) {
    return ScalarField2D(grid2d(nx, ny, dx));
}

ScalarField2D ScalarField2D::uniform(std::uint64_t nx, std::uint64_t ny, double dx, double val) {
    return ScalarField2D(grid2d(nx, ny, dx), val);
}

double ScalarField2D::mean_value() const {
    double sum = 0.0;
    for (double v : values()) sum += v;
    return sum / static_cast<double>(size());
}

double ScalarField2D::variance() const {
    // Two passes: the mean, then the mean squared deviation, which is
    // non-negative by construction (the one-pass E[x^2] - E[x]^2 loses every
    // digit to cancellation for large values). The mean is taken relative to
    // the first value so that a uniform field gives a mean equal to its value
    // and hence a variance of exactly zero.
    const std::vector<double>& data = values();
    if (data.empty()) return 0.0;
    const double x0 = data[0];
    double shifted = 0.0;
    for (double v : data) shifted += v - x0;
    const double mean = x0 + shifted / static_cast<double>(data.size());
    double acc = 0.0;
    for (double v : data) acc += (v - mean) * (v - mean);
    const double var = acc / static_cast<double>(data.size());
    return std::isnan(var) ? 0.0 : var;
}

double ScalarField2D::max_value() const {
    double m = -std::numeric_limits<double>::infinity();
    for (double v : values())
        if (v > m) m = v;
    return m;
}

double ScalarField2D::min_value() const {
    double m = std::numeric_limits<double>::infinity();
    for (double v : values())
        if (v < m) m = v;
    return m;
}

double ScalarField2D::mean_gradient_sq() const {
    const double* f = data();
    const double two_dx = 2.0 * dx();
    double sum = 0.0;
    // Central differences, summed in vertex order.
    for_each_periodic_vertex(grid(),
                             [&](std::size_t, std::size_t kip, std::size_t kim, std::size_t kjp, std::size_t kjm) {
                                 const double gx = (f[kip] - f[kim]) / two_dx;
                                 const double gy = (f[kjp] - f[kjm]) / two_dx;
                                 sum += gx * gx + gy * gy;
                             });
    // The sum is an integral over cells of area dx^2 divided by the total
    // area, i.e. the plain mean over the vertices.
    return sum * (dx() * dx()) / (static_cast<double>(size()) * (dx() * dx()));
}

ScalarField2D ScalarField2D::laplacian() const { return periodic_laplacian(*this); }

VelocityField2D VelocityField2D::zeros(std::uint64_t nx, std::uint64_t ny, double dx) {
    return VelocityField2D(grid2d(nx, ny, dx));
}

QField2D VelocityField2D::advect(const QField2D& q) const { return upwind_advect(*this, q); }

ScalarField2D VelocityField2D::advect_scalar(const ScalarField2D& phi) const { return upwind_advect(*this, phi); }

}  // namespace kestrin
