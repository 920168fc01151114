#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>

#include "core/fields2d.hpp"
#include "core/internal_fault.hpp"
#include "core/params2d.hpp"
#include "fd/kernels/beris_edwards2d.hpp"
#include "fd/kernels/stokes2d.hpp"
#include "naive_dft2d.hpp"
#include "spectral/fft_buffer.hpp"
#include "spectral/real_fft.hpp"
#include "test_support.hpp"

using namespace kestrin;
using namespace kestrin::spectral;
using namespace kestrin::testing;
using kestrin::testing::cplx;

namespace {

ActiveNematicParams flow_params(std::uint64_t nx, std::uint64_t ny, bool backflow) {
    ActiveNematicParams p = ActiveNematicParams::default_test();
    p.nx = nx;
    p.ny = ny;
    p.zeta_eff = 1.7;
    p.eta = 2.5;
    p.lambda_ = 0.7;
    p.backflow = backflow;
    return p;
}

// The flow by its definition: complex transforms of the stresses, the
// stream function mode by mode, complex inverse transforms, real part over
// nx*ny.
std::vector<double> reference_flow(const QField2D& q, const ActiveNematicParams& p) {
    const std::uint64_t nx = q.nx(), ny = q.ny();
    const std::size_t n = nx * ny;
    std::vector<double> sxx(n), sxy(n), a(n), fx(n), fy(n);
    const std::vector<double> h = molecular_field(q, p).values();
    auto at = [&](std::uint64_t i, std::uint64_t j, int c) { return q.data()[2 * ((i % nx) * ny + j % ny) + c]; };
    for (std::uint64_t i = 0; i < nx; ++i)
        for (std::uint64_t j = 0; j < ny; ++j) {
            const std::size_t k = i * ny + j;
            const double q1 = q.q1(k), q2 = q.q2(k);
            const double zeta = p.zeta_field ? (*p.zeta_field)[k] : p.zeta_eff;
            sxx[k] = q1 * -zeta;
            sxy[k] = q2 * -zeta;
            if (!p.backflow) continue;
            const double h1 = h[2 * k], h2 = h[2 * k + 1];
            const double s = p.lambda_ * std::sqrt(q1 * q1 + q2 * q2);
            sxx[k] -= s * h1;
            sxy[k] -= s * h2;
            a[k] = h2 * q1 - q2 * h1;
            const double two_dx = 2.0 * q.dx();
            const double d1x = (at(i + 1, j, 0) - at(i + nx - 1, j, 0)) / two_dx;
            const double d2x = (at(i + 1, j, 1) - at(i + nx - 1, j, 1)) / two_dx;
            const double d1y = (at(i, j + 1, 0) - at(i, j + ny - 1, 0)) / two_dx;
            const double d2y = (at(i, j + 1, 1) - at(i, j + ny - 1, 1)) / two_dx;
            fx[k] = -(d1x * h1 + d2x * h2);
            fy[k] = -(d1y * h1 + d2y * h2);
        }
    using kestrin::testing::naive_dft2d, kestrin::testing::to_complex;
    const auto Sxx = naive_dft2d(to_complex(sxx), nx, ny, -1), Sxy = naive_dft2d(to_complex(sxy), nx, ny, -1);
    const auto A = naive_dft2d(to_complex(a), nx, ny, -1);
    const auto Fx = naive_dft2d(to_complex(fx), nx, ny, -1), Fy = naive_dft2d(to_complex(fy), nx, ny, -1);
    std::vector<cplx> Ux(n), Uy(n);
    const cplx I{0.0, 1.0};
    for (std::uint64_t i = 0; i < nx; ++i)
        for (std::uint64_t j = 0; j < ny; ++j) {
            const std::size_t k = i * ny + j;
            const double kx = kestrin::testing::angular_wavenumber(i, nx, q.dx());
            const double ky = kestrin::testing::angular_wavenumber(j, ny, q.dx());
            const double kk = kx * kx + ky * ky;
            if (kk < 1e-14) continue;
            cplx cf = 2.0 * kx * ky * Sxx[k] + (ky * ky - kx * kx) * Sxy[k];
            if (p.backflow) cf += I * kx * Fy[k] - I * ky * Fx[k] + kk * A[k];
            const cplx psi = cf / (kk * kk * p.eta);
            Ux[k] = I * ky * psi;
            Uy[k] = -I * kx * psi;
        }
    const auto ux = naive_dft2d(Ux, nx, ny, +1), uy = naive_dft2d(Uy, nx, ny, +1);
    std::vector<double> out(2 * n);
    for (std::size_t k = 0; k < n; ++k) {
        out[2 * k] = ux[k].real() / static_cast<double>(n);
        out[2 * k + 1] = uy[k].real() / static_cast<double>(n);
    }
    return out;
}

// Even sizes put a Nyquist line on that axis (where the positive Nyquist
// frequency makes the complex result non-real), odd sizes do not; 1 and 2
// are degenerate axes.
const GridCase kGrids[] = {{8, 6, 1.0}, {6, 8, 0.7}, {8, 5, 1.3}, {7, 6, 1.0},
                           {5, 7, 0.5}, {2, 2, 1.0}, {1, 6, 1.0}, {6, 1, 1.0}};

}  // namespace

TEST(StokesSolve, MatchesTheComplexTransformDefinition) {
    for (const GridCase& g : kGrids)
        for (bool backflow : {false, true})
            for (bool field : {false, true}) {
                ActiveNematicParams p = flow_params(g.nx, g.ny, backflow);
                const QField2D q = QField2D::random_perturbation(g.nx, g.ny, g.dx, 0.5, 7);
                if (field) {
                    const QField2D z = QField2D::random_perturbation(g.nx, g.ny, 1.0, 1.0, 9);
                    p.zeta_field = std::vector<double>(g.nx * g.ny);
                    for (std::size_t k = 0; k < g.nx * g.ny; ++k) (*p.zeta_field)[k] = 1.5 + z.q1(k);
                }
                const VelocityField2D u = stokes_solve(q, p);
                EXPECT_EQ(u.nx(), g.nx);
                EXPECT_EQ(u.ny(), g.ny);
                EXPECT_EQ(u.dx(), g.dx);
                // On 2x2 every mode lies on a Nyquist line and the flow vanishes.
                const std::vector<double> ref = reference_flow(q, p);
                EXPECT_LT(kestrin::testing::max_rel_diff(u.values(), ref, 1e-3), 1e-12)
                    << g.nx << "x" << g.ny << " backflow " << backflow << " zeta_field " << field;
            }
}

TEST(StokesSolve, ActivityFieldOfAnotherLengthIsAnInternalFault) {
    // The bindings refuse it with a ValueError before any work; below them it
    // is a broken invariant.
    ActiveNematicParams p = flow_params(12, 10, false);
    p.zeta_field = std::vector<double>(100, 1.0);
    EXPECT_THROW(stokes_solve(QField2D::random_perturbation(12, 10, 1.0, 0.4, 3), p), InternalFault);
}

TEST(StokesWorkspace2D, ReuseGivesTheSameFlowAsAFreshSolve) {
    // One workspace alternating between backflow on and off, with an output
    // that starts on another grid, equals the allocating function every time.
    StokesWorkspace2D ws(10, 8);
    VelocityField2D out = VelocityField2D::zeros(3, 3, 9.0);
    for (int round = 0; round < 2; ++round)
        for (bool backflow : {true, false}) {
            const QField2D q = QField2D::random_perturbation(10, 8, 0.8, 0.5, 40 + round);
            const ActiveNematicParams p = flow_params(10, 8, backflow);
            ws.solve(q, p, out);
            const VelocityField2D fresh = stokes_solve(q, p);
            EXPECT_EQ(out.values(), fresh.values());
            EXPECT_EQ(out.nx(), 10u);
            EXPECT_EQ(out.ny(), 8u);
            EXPECT_EQ(out.dx(), 0.8);
        }
    EXPECT_THROW(ws.solve(QField2D::zeros(8, 10, 1.0), flow_params(8, 10, false), out), InternalFault);
}

TEST(RealFft2D, PlansFromManyThreadsAgreeWithSerialPlans) {
    // Threads plan new shapes at the same time (the planner itself is not
    // thread-safe) and run them; every result must match the serial one.
    const GridCase shapes[] = {{24, 20, 1.0}, {21, 22, 1.0}, {30, 18, 1.0}, {17, 26, 1.0}};
    std::vector<std::vector<double>> threaded(8);
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < threaded.size(); ++t)
        pool.emplace_back([&, t] {
            const GridCase g = shapes[t % 4];
            threaded[t] =
                stokes_solve(QField2D::random_perturbation(g.nx, g.ny, 1.0, 0.5, t % 4), flow_params(g.nx, g.ny, true))
                    .values();
        });
    for (std::thread& th : pool) th.join();
    for (std::size_t t = 0; t < threaded.size(); ++t) {
        const GridCase g = shapes[t % 4];
        EXPECT_EQ(threaded[t], stokes_solve(QField2D::random_perturbation(g.nx, g.ny, 1.0, 0.5, t % 4),
                                            flow_params(g.nx, g.ny, true))
                                   .values());
    }
}

TEST(RealFft2D, RefusesArraysWithoutThePlannedAlignment) {
    const RealFft2D fft(4, 6);
    FftBuffer<double> real(fft.real_size() + 1);
    FftBuffer<std::complex<double>> spectrum(fft.spectrum_size());
    EXPECT_NO_THROW(fft.forward(real.data(), spectrum.data()));
    EXPECT_THROW(fft.forward(real.data() + 1, spectrum.data()), InternalFault);
}

TEST(StokesWorkspace2D, ChangingTheSpacingRefreshesTheWavenumbers) {
    // The wavenumber tables are kept between solves; a new dx must rebuild
    // them, and returning to an earlier dx must too.
    StokesWorkspace2D ws(10, 8);
    VelocityField2D out;
    for (double dx : {0.8, 0.8, 1.3, 0.8}) {
        const QField2D q = QField2D::random_perturbation(10, 8, dx, 0.5, 44);
        const ActiveNematicParams p = flow_params(10, 8, true);
        ws.solve(q, p, out);
        EXPECT_EQ(out.values(), stokes_solve(q, p).values()) << dx;
    }
}

// The flow from the spectra of q (which the BECH step takes from its K0 map)
// equals the flow from the stresses up to rounding, and to the bit when
// -zeta_eff is a power of two (scaling by it commutes with the transform
// exactly). A stress that is not a uniform multiple of q is refused.
TEST(StokesWorkspace2D, FlowFromTheSpectrumOfQMatchesTheSolve) {
    struct Case {
        std::uint64_t nx, ny;
        double zeta;
        bool exact;
    };
    for (const Case& c : {Case{16, 12, 1.7, false}, Case{9, 14, 2.0, true}, Case{15, 15, 0.3, false}}) {
        ActiveNematicParams p = flow_params(c.nx, c.ny, false);
        p.zeta_eff = c.zeta;
        const QField2D q = QField2D::random_perturbation(c.nx, c.ny, 0.9, 0.5, c.nx * 7 + c.ny);
        const RealFft2D fft(c.nx, c.ny);
        FftBuffer<double> comp(fft.real_size());
        FftBuffer<cplx> hat[2] = {FftBuffer<cplx>(fft.spectrum_size()), FftBuffer<cplx>(fft.spectrum_size())};
        for (int k = 0; k < 2; ++k) {
            for (std::size_t v = 0; v < comp.size(); ++v) comp.data()[v] = q.data()[2 * v + k];
            fft.forward(comp.data(), hat[k].data());
        }
        StokesWorkspace2D ws(c.nx, c.ny);
        VelocityField2D from_hat, direct;
        ws.solve_from_spectrum(q, p, hat[0].data(), hat[1].data(), from_hat);
        ws.solve(q, p, direct);
        ASSERT_EQ(from_hat.size(), direct.size());
        if (c.exact) {
            EXPECT_EQ(from_hat.values(), direct.values());
        } else {
            EXPECT_NE(from_hat.values(), direct.values());  // the route is really another one
            double scale = 0.0;
            for (double v : direct.values()) scale = std::max(scale, std::abs(v));
            for (std::size_t k = 0; k < direct.size(); ++k)
                EXPECT_NEAR(from_hat.data()[k], direct.data()[k], 1e-14 * scale);
        }
        for (bool backflow : {true, false}) {
            ActiveNematicParams other = flow_params(c.nx, c.ny, backflow);
            if (!backflow) other.zeta_field = std::vector<double>(q.nx() * q.ny(), 1.0);
            EXPECT_THROW(ws.solve_from_spectrum(q, other, hat[0].data(), hat[1].data(), from_hat), InternalFault);
        }
    }
}
