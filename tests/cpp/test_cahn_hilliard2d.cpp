/*
 * Tests the 2D Cahn-Hilliard step with exponential time differencing against a reference built
 * from its definition. The reference forms N = m_l lap(b phi^3 - 2 chi_ms |Q|^2) - u . grad phi,
 * with upwind advection. It then takes naive complex DFTs and advances each mode as e phi_hat +
 * phi1 N_hat. The CahnHilliardWorkspace2D tests check that cached mode factors follow every
 * parameter they depend on, that in-place steps equal fresh ones, and that a carried spectrum is
 * used only by the chain that stored it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "core/fields2d.hpp"
#include "core/internal_fault.hpp"
#include "core/params2d.hpp"
#include "fd/kernels/cahn_hilliard2d.hpp"
#include "naive_dft2d.hpp"
#include "test_support.hpp"

using namespace kestrin;
using namespace kestrin::fd;
using namespace kestrin::testing;
using kestrin::testing::cplx;

namespace {

// Non-default values for every parameter the step reads, so each one reaches the result.
ActiveNematicParams ch_params(double dt) {
    ActiveNematicParams p = ActiveNematicParams::default_test();
    p.dt = dt;
    p.chi_ms = 0.8;
    p.kappa_ch = 0.7;
    p.a_ch = 0.4;
    p.b_ch = 1.3;
    p.m_l = 0.3;
    return p;
}

// The step by its definition, with complex transforms and a periodic index
// wrap at every neighbour.
std::vector<double> reference_step(const ScalarField2D& phi, const QField2D& q, const VelocityField2D& v,
                                   const ActiveNematicParams& p) {
    const std::uint64_t nx = phi.nx(), ny = phi.ny();
    const std::size_t n = nx * ny;
    // Indices are reduced modulo the size. The callers write i - 1 as i + nx - 1, which stays
    // unsigned and wraps to the last row when i = 0.
    auto idx = [&](std::uint64_t i, std::uint64_t j) { return (i % nx) * ny + j % ny; };
    std::vector<double> g(n), nl(n);
    for (std::size_t k = 0; k < n; ++k)
        g[k] = p.b_ch * phi.data()[k] * phi.data()[k] * phi.data()[k] -
               2.0 * p.chi_ms * (q.q1(k) * q.q1(k) + q.q2(k) * q.q2(k));
    for (std::uint64_t i = 0; i < nx; ++i)
        for (std::uint64_t j = 0; j < ny; ++j) {
            const std::size_t k = idx(i, j);
            const double lap =
                (g[idx(i + 1, j)] + g[idx(i + nx - 1, j)] + g[idx(i, j + 1)] + g[idx(i, j + ny - 1)] - 4.0 * g[k]) /
                (phi.dx() * phi.dx());
            const double ux = v.data()[2 * k], uy = v.data()[2 * k + 1];
            const double f = phi.data()[k];
            // Upwind difference: backward where the velocity is non-negative, forward otherwise.
            // It is divided by the velocity's own spacing v.dx(), not phi's.
            const double ddx = ux >= 0 ? f - phi.data()[idx(i + nx - 1, j)] : phi.data()[idx(i + 1, j)] - f;
            const double ddy = uy >= 0 ? f - phi.data()[idx(i, j + ny - 1)] : phi.data()[idx(i, j + 1)] - f;
            // N combines mobility times the Laplacian of the local chemical potential g, minus the
            // advection u . grad phi.
            nl[k] = p.m_l * lap - (ux * (ddx / v.dx()) + uy * (ddy / v.dx()));
        }
    using kestrin::testing::naive_dft2d, kestrin::testing::to_complex;
    std::vector<cplx> ph = naive_dft2d(to_complex(phi.values()), nx, ny, -1);
    const std::vector<cplx> nh = naive_dft2d(to_complex(nl), nx, ny, -1);
    for (std::uint64_t i = 0; i < nx; ++i)
        for (std::uint64_t j = 0; j < ny; ++j) {
            const double kx = kestrin::testing::angular_wavenumber(i, nx, phi.dx());
            const double ky = kestrin::testing::angular_wavenumber(j, ny, phi.dx());
            const double kk = kx * kx + ky * ky;
            // Modes with kk below 1e-14 keep their coefficient unchanged and get no N
            // contribution.
            if (kk < 1e-14) continue;
            // L is the stiff linear part, -m_l (kappa k^4 + a k^2), which the exponential
            // integrates exactly.
            const double l = -p.m_l * (p.kappa_ch * kk * kk + p.a_ch * kk);
            const double e = std::exp(l * p.dt);
            const double ldt = l * p.dt;
            // phi1 = (e^{L dt} - 1) / L cancels badly when L dt is tiny. The series dt (1 + L dt /
            // 2 + (L dt)^2 / 6) is used instead: for L dt = 1e-12 it gives dt (1 + 5e-13).
            const double phi1 = std::abs(ldt) < 1e-10 ? (1.0 + ldt / 2.0 + ldt * ldt / 6.0) * p.dt : (e - 1.0) / l;
            ph[i * ny + j] = phi1 * nh[i * ny + j] + e * ph[i * ny + j];
        }
    const std::vector<cplx> back = naive_dft2d(ph, nx, ny, +1);
    std::vector<double> out(n);
    // The inverse transform is unnormalised, hence the division by n. The real part is kept
    // because the input was real.
    for (std::size_t k = 0; k < n; ++k) out[k] = back[k].real() / static_cast<double>(n);
    return out;
}

}  // namespace

TEST(ChStepEtd, MatchesTheComplexTransformDefinition) {
    struct Case {
        std::uint64_t nx, ny;
        double dx, v_dx, dt;
    };
    // A dt of 1e-12 puts every mode on the series branch of phi1.
    const Case cases[] = {
        {8, 6, 1.0, 1.0, 0.05}, {7, 5, 0.8, 1.3, 0.05}, {6, 9, 1.2, 0.6, 0.3}, {8, 6, 1.0, 1.0, 1e-12}};
    for (const Case& c : cases) {
        const ScalarField2D phi = random_phi(c.nx, c.ny, c.dx, 1);
        const QField2D q = QField2D::random_perturbation(c.nx, c.ny, c.dx, 0.5, 2);
        const VelocityField2D v = random_velocity(c.nx, c.ny, c.v_dx, 3);
        const ActiveNematicParams p = ch_params(c.dt);
        const ScalarField2D out = ch_step_etd(phi, q, v, p);
        EXPECT_EQ(out.nx(), c.nx);
        EXPECT_EQ(out.ny(), c.ny);
        EXPECT_EQ(out.dx(), c.dx);
        const std::vector<double> ref = reference_step(phi, q, v, p);
        // At a tiny dt, out is phi plus about dt N, so a relative test on the full values would
        // hide errors in the increment. The increments are compared on their own, at 1e-3.
        if (c.dt < 1e-6) {
            // The step is then phi + dt N up to rounding of phi: compare the increments.
            std::vector<double> d_out(ref.size()), d_ref(ref.size());
            for (std::size_t k = 0; k < ref.size(); ++k) {
                d_out[k] = out.data()[k] - phi.data()[k];
                d_ref[k] = ref[k] - phi.data()[k];
            }
            EXPECT_LT(kestrin::testing::max_rel_diff(d_out, d_ref), 1e-3) << c.nx << "x" << c.ny;
        }
        EXPECT_LT(kestrin::testing::max_rel_diff(out.values(), ref), 1e-12) << c.nx << "x" << c.ny << " dt " << c.dt;
    }
}

TEST(ChStepEtd, FieldsOnAnotherGridAreInternalFaults) {
    const ActiveNematicParams p = ch_params(0.05);
    const ScalarField2D phi = ScalarField2D::zeros(8, 8, 1.0);
    const QField2D q = QField2D::zeros(8, 8, 1.0);
    const VelocityField2D v = VelocityField2D::zeros(8, 8, 1.0);
    // Q with 8 x 6 vertices and velocity with 6 x 8 each mismatch phi's 8 x 8.
    EXPECT_THROW(ch_step_etd(phi, QField2D::zeros(8, 6, 1.0), v, p), InternalFault);
    EXPECT_THROW(ch_step_etd(phi, q, VelocityField2D::zeros(6, 8, 1.0), p), InternalFault);
    EXPECT_NO_THROW(ch_step_etd(phi, q, v, p));
}

TEST(CahnHilliardWorkspace2D, ReuseAndInPlaceStepsMatchAFreshStep) {
    // Changing dt between steps must refresh the cached mode factors.
    CahnHilliardWorkspace2D ws(12, 10);
    const QField2D q = QField2D::random_perturbation(12, 10, 1.0, 0.5, 8);
    const VelocityField2D v = random_velocity(12, 10, 1.0, 9);
    ScalarField2D phi = random_phi(12, 10, 1.0, 10);
    // The repeated 0.05 reuses the cached factors, 0.1 must refresh them, and 1e-12 takes the
    // series branch. Each step writes back into phi, in place.
    for (double dt : {0.05, 0.05, 0.1, 1e-12}) {
        const ActiveNematicParams p = ch_params(dt);
        const ScalarField2D fresh = ch_step_etd(phi, q, v, p);
        ws.step(phi, q, v, p, phi);
        EXPECT_EQ(phi.values(), fresh.values()) << dt;
    }
    ScalarField2D out;
    // A workspace built for 12 x 10 given 10 x 12 fields.
    EXPECT_THROW(ws.step(ScalarField2D::zeros(10, 12, 1.0), QField2D::zeros(10, 12, 1.0),
                         VelocityField2D::zeros(10, 12, 1.0), ch_params(0.05), out),
                 InternalFault);
}

TEST(CahnHilliardWorkspace2D, EveryParameterOfTheModeFactorsRefreshesThem) {
    // The factors E and phi1 depend on dx, dt, m_l, kappa_ch and a_ch; after
    // a step with the base values, a step with any one of them changed must
    // equal a fresh workspace's step.
    struct Change {
        const char* name;
        double dx;
        void (*apply)(ActiveNematicParams&);
    };
    const Change changes[] = {
        {"dx", 0.7, [](ActiveNematicParams&) {}},
        {"dt", 1.0, [](ActiveNematicParams& p) { p.dt = 0.02; }},
        {"m_l", 1.0, [](ActiveNematicParams& p) { p.m_l = 0.5; }},
        {"kappa_ch", 1.0, [](ActiveNematicParams& p) { p.kappa_ch = 0.2; }},
        {"a_ch", 1.0, [](ActiveNematicParams& p) { p.a_ch = -0.3; }},
    };
    for (const Change& c : changes) {
        CahnHilliardWorkspace2D ws(12, 10);
        const QField2D q = QField2D::random_perturbation(12, 10, 1.0, 0.5, 8);
        const VelocityField2D v = random_velocity(12, 10, 1.0, 9);
        ScalarField2D out;
        // A first step with the base parameters fills the cache.
        ws.step(random_phi(12, 10, 1.0, 10), q, v, ch_params(0.05), out);
        ActiveNematicParams p = ch_params(0.05);
        c.apply(p);
        const ScalarField2D phi = random_phi(12, 10, c.dx, 10);
        ws.step(phi, q, v, p, out);
        // Bitwise against a fresh step, so stale factors for the changed parameter would show.
        EXPECT_EQ(out.values(), ch_step_etd(phi, q, v, p).values()) << c.name;
    }
}

// A chain of steps that carries phi's spectrum from step to step (as the BECH
// run does) follows the chain that transforms phi every time up to the
// rounding of the round trip, its first step to the bit; a forgotten or
// cleared spectrum is never applied to another phi.
TEST(CahnHilliardWorkspace2D, KeptSpectrumFollowsTheTransformedChain) {
    const QField2D q = QField2D::random_perturbation(12, 10, 1.0, 0.5, 8);
    const VelocityField2D v = random_velocity(12, 10, 1.0, 9);
    const ActiveNematicParams p = ch_params(0.05);
    CahnHilliardWorkspace2D kept(12, 10), plain(12, 10);
    ScalarField2D a = random_phi(12, 10, 1.0, 10), b = a;
    for (int s = 0; s < 6; ++s) {
        // The final true asks the workspace to keep phi's spectrum for the next call.
        kept.step(a, q, v, p, a, true);
        plain.step(b, q, v, p, b);
        // The first step has no carried spectrum yet, so both chains transform phi and agree
        // exactly.
        if (s == 0) {
            ASSERT_EQ(a.values(), b.values());
        }
        for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a.data()[k], b.data()[k], 1e-14) << s;
    }
    EXPECT_NE(a.values(), b.values());  // the chains really differ in rounding

    const ScalarField2D other = random_phi(12, 10, 1.0, 11);
    const ScalarField2D fresh = ch_step_etd(other, q, v, p);
    ScalarField2D out;
    // After forget_spectrum, the next kept step must transform other afresh.
    kept.forget_spectrum();
    kept.step(other, q, v, p, out, true);
    EXPECT_EQ(out.values(), fresh.values());
    // Stores a's spectrum in the workspace.
    kept.step(a, q, v, p, a, true);
    // A step without the flag must not use the stored spectrum, and it clears it.
    kept.step(other, q, v, p, out);  // without keep_spectrum: transforms, and clears
    EXPECT_EQ(out.values(), fresh.values());
    // Matching fresh here shows a's spectrum was cleared, not carried over to other.
    kept.step(other, q, v, p, out, true);
    EXPECT_EQ(out.values(), fresh.values());
}
