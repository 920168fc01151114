// The 3D Stokes and Cahn-Hilliard solvers against their complex definitions,
// and the properties the real-to-complex route must keep.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "core/fields3d.hpp"
#include "core/params3d.hpp"
#include "core/q3d_algebra.hpp"
#include "fd/kernels/cahn_hilliard3d.hpp"
#include "fd/kernels/stokes3d.hpp"
#include "spectral/sine_wavenumbers.hpp"

namespace kestrin {
using namespace kestrin::spectral;
namespace {

using cplx = std::complex<double>;

// The unnormalised 3D DFT written out as its defining sum, exp(sign 2 pi i ...).
std::vector<cplx> naive_dft3d(const std::vector<cplx>& f, const Grid3D& g, int sign) {
    const std::uint64_t nx = g.nx(), ny = g.ny(), nz = g.nz();
    std::vector<cplx> out(f.size());
    for (std::uint64_t a = 0; a < nx; ++a)
        for (std::uint64_t b = 0; b < ny; ++b)
            for (std::uint64_t c = 0; c < nz; ++c) {
                cplx s{};
                for (std::uint64_t i = 0; i < nx; ++i)
                    for (std::uint64_t j = 0; j < ny; ++j)
                        for (std::uint64_t l = 0; l < nz; ++l) {
                            const double ph = static_cast<double>((a * i) % nx) / static_cast<double>(nx) +
                                              static_cast<double>((b * j) % ny) / static_cast<double>(ny) +
                                              static_cast<double>((c * l) % nz) / static_cast<double>(nz);
                            s += f[g.index(i, j, l)] * std::polar(1.0, sign * 2.0 * std::numbers::pi * ph);
                        }
                out[g.index(a, b, c)] = s;
            }
    return out;
}

ActiveNematicParams3D params() {
    ActiveNematicParams3D p = ActiveNematicParams3D::default_test();
    p.zeta_eff = 1.7;
    p.eta = 0.8;
    p.m_l = 0.3;
    p.kappa_ch = 0.9;
    p.a_ch = -0.4;
    p.b_ch = 1.2;
    p.chi_ms = 0.6;
    return p;
}

QField3D random_q(const Grid3D& g, std::uint64_t seed) {
    return *QField3D::random_perturbation(g.nx(), g.ny(), g.nz(), g.dx(), 0.5, seed);
}

// The flow by the complex definition: force by central differences, the
// projection with the sine symbols on every mode, the real part of the inverse.
VelocityField3D stokes_by_definition(const QField3D& q, const ActiveNematicParams3D& p) {
    const Grid3D& g = q.grid();
    const std::size_t n = q.len();
    std::vector<cplx> f[3];
    for (auto& v : f) v.resize(n);
    const double h = 2.0 * g.dx();
    for (std::uint64_t i = 0; i < g.nx(); ++i)
        for (std::uint64_t j = 0; j < g.ny(); ++j)
            for (std::uint64_t l = 0; l < g.nz(); ++l) {
                auto at = [&](std::int64_t di, std::int64_t dj, std::int64_t dl, int c) {
                    auto w = [](std::uint64_t x, std::int64_t d, std::uint64_t m) {
                        return static_cast<std::uint64_t>((static_cast<std::int64_t>(x + m) + d) %
                                                          static_cast<std::int64_t>(m));
                    };
                    const double* v = q.data() + 5 * g.index(w(i, di, g.nx()), w(j, dj, g.ny()), w(l, dl, g.nz()));
                    return c == 5 ? -(v[0] + v[3]) : v[c];
                };
                const int comp[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
                for (int a = 0; a < 3; ++a)
                    f[a][g.index(i, j, l)] = -p.zeta_eff * ((at(1, 0, 0, comp[a][0]) - at(-1, 0, 0, comp[a][0])) / h +
                                                            (at(0, 1, 0, comp[a][1]) - at(0, -1, 0, comp[a][1])) / h +
                                                            (at(0, 0, 1, comp[a][2]) - at(0, 0, -1, comp[a][2])) / h);
            }
    std::vector<cplx> s[3];
    for (int a = 0; a < 3; ++a) s[a] = naive_dft3d(f[a], g, -1);
    for (std::uint64_t i = 0; i < g.nx(); ++i)
        for (std::uint64_t j = 0; j < g.ny(); ++j)
            for (std::uint64_t l = 0; l < g.nz(); ++l) {
                const std::size_t m = g.index(i, j, l);
                const double k[3] = {sine_wavenumber(i, g.nx(), g.dx()), sine_wavenumber(j, g.ny(), g.dx()),
                                     sine_wavenumber(l, g.nz(), g.dx())};
                const double k2 = k[0] * k[0] + k[1] * k[1] + k[2] * k[2];
                const cplx kf = k[0] * s[0][m] + k[1] * s[1][m] + k[2] * s[2][m];
                for (int a = 0; a < 3; ++a) s[a][m] = k2 < 1e-14 ? cplx{} : (s[a][m] - k[a] * kf / k2) / (p.eta * k2);
            }
    VelocityField3D u(g);
    for (int a = 0; a < 3; ++a) {
        const std::vector<cplx> r = naive_dft3d(s[a], g, +1);
        for (std::size_t m = 0; m < n; ++m) u.data()[3 * m + a] = r[m].real() / static_cast<double>(n);
    }
    return u;
}

class Stokes3D : public ::testing::TestWithParam<Grid3D> {};

TEST_P(Stokes3D, EqualsTheComplexDefinitionAndIsDivergenceFree) {
    const Grid3D g = GetParam();
    const QField3D q = random_q(g, 17);
    const VelocityField3D u = stokes_solve_3d(q, params());
    const VelocityField3D want = stokes_by_definition(q, params());
    double scale = 0.0;
    for (double v : want.values()) scale = std::max(scale, std::abs(v));
    ASSERT_GT(scale, 1e-3);
    for (std::size_t i = 0; i < u.size(); ++i) EXPECT_NEAR(u.values()[i], want.values()[i], 1e-14 * scale) << i;
    // Central-difference divergence and the mean of every component vanish.
    double mean[3] = {0, 0, 0};
    for (std::size_t k = 0; k < u.len(); ++k) {
        const VelocityGradient gr = u.velocity_gradient_at(k);
        EXPECT_NEAR(gr.d[0] + gr.d[4] + gr.d[8], 0.0, 1e-14 * scale / g.dx());
        for (int a = 0; a < 3; ++a) mean[a] += u.values()[3 * k + a];
    }
    for (double m : mean) EXPECT_NEAR(m, 0.0, 1e-13 * scale * static_cast<double>(u.len()));
}

INSTANTIATE_TEST_SUITE_P(EvenAndOddGrids, Stokes3D,
                         ::testing::Values(Grid3D({4, 4, 4}, 1.0), Grid3D({3, 5, 4}, 0.7), Grid3D({4, 3, 5}, 1.3)));

TEST(Stokes3D, SingleShearModeDrivesFlowAlongYVaryingAlongX) {
    // q12 = eps sin(2 pi i / nx): f_y = -zeta d_x q12 and a transverse mode, so
    // u_y(i) = f_y / (eta k^2) exactly, with k the central-difference symbol.
    const Grid3D g({8, 4, 2}, 1.0);
    ActiveNematicParams3D p = params();
    QField3D q(g);
    const double eps = 0.01, th = 2.0 * std::numbers::pi / 8.0;
    for (std::uint64_t i = 0; i < 8; ++i)
        for (std::uint64_t j = 0; j < 4; ++j)
            for (std::uint64_t l = 0; l < 2; ++l) q.data()[5 * g.index(i, j, l) + 1] = eps * std::sin(th * i);
    const VelocityField3D u = stokes_solve_3d(q, p);
    const double k = std::sin(th);
    for (std::uint64_t i = 0; i < 8; ++i) {
        const double fy = -p.zeta_eff * eps * k * std::cos(th * i);
        for (std::uint64_t j = 0; j < 4; ++j) {
            const std::size_t m = g.index(i, j, 1);
            EXPECT_NEAR(u.values()[3 * m], 0.0, 1e-17);
            EXPECT_NEAR(u.values()[3 * m + 1], fy / (p.eta * k * k), 1e-16);
            EXPECT_NEAR(u.values()[3 * m + 2], 0.0, 1e-17);
        }
    }
}

// phi = c + eps cos(2 pi i / nx) with Q = 0, chi and b switched off: a single
// linear mode, N = M a phi, advanced by E phi + phi1 (-k^2 M a) phi.
ScalarField3D cosine_mode(const Grid3D& g, double c, double eps) {
    ScalarField3D phi(g);
    for (std::uint64_t i = 0; i < g.nx(); ++i)
        for (std::uint64_t jl = 0; jl < g.ny() * g.nz(); ++jl)
            phi.data()[i * g.ny() * g.nz() + jl] =
                c + eps * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(g.nx()));
    return phi;
}

TEST(CahnHilliard3D, SingleModeFactorAndConservedMean) {
    const Grid3D g({8, 2, 2}, 1.0);
    ActiveNematicParams3D p = params();
    p.b_ch = 0.0;
    p.chi_ms = 0.0;
    p.kappa_ch = 0.5;
    const double dt = 0.05, eps = 1e-3, c = 0.3;
    const ScalarField3D out = ch_step_etd_3d(cosine_mode(g, c, eps), QField3D(g), p, dt);
    const double k2 = std::pow(std::sin(2.0 * std::numbers::pi / 8.0), 2), k4 = k2 * k2;
    const double l = -p.m_l * p.kappa_ch * k4;
    const double factor = std::exp(l * dt) + std::expm1(l * dt) / l * (-k2 * p.m_l * p.a_ch);
    double mean = 0.0;
    for (std::size_t k = 0; k < out.len(); ++k) mean += out.values()[k];
    EXPECT_NEAR(mean / static_cast<double>(out.len()), c, 1e-15);
    EXPECT_NEAR(out.values()[0] - c, eps * factor, 1e-16);
    EXPECT_GT(factor, 1.0);  // a < 0: the spinodal mode grows
}

TEST(CahnHilliard3D, NonlinearTermKeptJustAboveTheThreshold) {
    // A huge spacing puts the only mode's k^4 just above 1e-14, where
    // |L dt| ~ 1e-17: (E - 1)/L rounds to 0 there, expm1(L dt)/L is dt.
    // Below the threshold the limit formula phi + dt R applies; the two agree.
    ActiveNematicParams3D p = params();
    p.b_ch = 0.0;
    p.chi_ms = 0.0;
    const double k_sym = std::sin(2.0 * std::numbers::pi / 4.0);  // = 1
    const double above = k_sym / std::pow(1.001e-14, 0.25), below = k_sym / std::pow(0.999e-14, 0.25);
    const double dt = 0.01, eps = 1e-2;
    double growth[2];
    int n = 0;
    for (double dx : {above, below}) {
        const Grid3D g({4, 1, 1}, dx);
        const ScalarField3D out = ch_step_etd_3d(cosine_mode(g, 0.0, eps), QField3D(g), p, dt);
        growth[n++] = out.values()[0] / eps - 1.0;
    }
    const double k2 = 1e-7;  // sqrt of the threshold
    EXPECT_NEAR(growth[0], dt * (-k2 * p.m_l * p.a_ch), 1e-3 * dt * k2);
    EXPECT_NEAR(growth[0], growth[1], 1e-2 * dt * k2);
    EXPECT_GT(growth[0], 0.0);
}

}  // namespace
}  // namespace kestrin
