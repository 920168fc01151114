#include "fd/kernels/cahn_hilliard2d.hpp"

#include <cmath>

#include "core/internal_fault.hpp"
#include "core/parallel.hpp"
#include "core/stencil.hpp"
#include "fd/kernels/workspace_pool2d.hpp"
#include "spectral/half_spectrum.hpp"
#include "spectral/wavenumbers.hpp"

namespace kestrin {

CahnHilliardWorkspace2D::CahnHilliardWorkspace2D(std::uint64_t nx, std::uint64_t ny) : WorkspaceGrid2D(nx, ny) {
    const std::size_t n = checked_storage(nx, ny, 1);
    if (n == 0) return;
    fft_ = RealFft2D(nx, ny);
    g_.resize(n);
    phi_ = FftBuffer<double>(n);
    nonlinear_ = FftBuffer<double>(n);
    phi_hat_ = FftBuffer<std::complex<double>>(fft_.spectrum_size());
    nonlinear_hat_ = FftBuffer<std::complex<double>>(fft_.spectrum_size());
}

void CahnHilliardWorkspace2D::build_factors(EtdFactors& f, double dx, const ActiveNematicParams& p) const {
    std::vector<double> kx, ky;
    fill_wavenumbers(kx, nx_, dx);
    fill_wavenumbers(ky, ny_, dx);
    const std::size_t cols = fft_.spectrum_cols();
    f.e.resize(fft_.spectrum_size());
    f.phi1.resize(fft_.spectrum_size());
    f.mean_mode.resize(fft_.spectrum_size());
    const double dt = p.dt, m = p.m_l, kappa = p.kappa_ch, a = p.a_ch;
    for (std::uint64_t i = 0; i < nx_; ++i) {
        for (std::size_t c = 0; c < cols; ++c) {
            const std::size_t idx = i * cols + c;
            const double kk = kx[i] * kx[i] + ky[c] * ky[c];
            f.mean_mode[idx] = kk < 1e-14;
            if (f.mean_mode[idx]) continue;
            const double l = (kappa * (kk * kk) + a * kk) * -m;
            const double ldt = l * dt;
            const double e = std::exp(ldt);
            f.e[idx] = e;
            // (E - 1)/L loses every digit to cancellation as L dt -> 0; its
            // Taylor series (1 + L dt/2 + (L dt)^2/6) dt takes over there.
            f.phi1[idx] = std::abs(ldt) < 1e-10 ? ((ldt * ldt) / 6.0 + ldt * 0.5 + 1.0) * dt : (e - 1.0) / l;
        }
    }
}

void CahnHilliardWorkspace2D::step(const ScalarField2D& phi, const QField2D& q_lip, const VelocityField2D& v,
                                   const ActiveNematicParams& p, ScalarField2D& out) {
    require_on_grid(phi, "phi is not on the Cahn-Hilliard workspace's grid");
    phi.require_same_extents(q_lip, "q_lip and phi have different grids");
    phi.require_same_extents(v, "velocity and phi have different grids");
    const std::size_t n = checked_storage(nx_, ny_, 1);
    const double dx = phi.dx();
    if (n == 0) {
        out.take_grid(phi.grid());
        return;
    }

    // Real-space nonlinear part N = M lap(g) - (v . grad) phi.
    const double b = p.b_ch, chi = p.chi_ms, m = p.m_l;
    const double* f = phi.data();
    const double* q = q_lip.data();
    for (std::size_t k = 0; k < n; ++k) {
        const double q1 = q[2 * k], q2 = q[2 * k + 1];
        g_[k] = b * f[k] * f[k] * f[k] - 2.0 * chi * (q1 * q1 + q2 * q2);
        phi_[k] = f[k];
    }
    const double dx2 = dx * dx, vdx = v.dx();
    const double* g = g_.data();
    const double* u = v.data();
    double* nl = nonlinear_.data();
    for_each_periodic_vertex(phi.grid(), [&](std::size_t k, std::size_t kip, std::size_t kim, std::size_t kjp,
                                           std::size_t kjm) {
        const double lap = lap5(g[k], g[kip], g[kim], g[kjp], g[kjm], dx2);
        const double adv = upwind(u[2 * k], u[2 * k + 1], f[k], f[kip], f[kim], f[kjp], f[kjm], vdx);
        nl[k] = m * lap - adv;
    });

    // Two independent transforms, one per thread when there are two.
    parallel_for_chunks(2, parallel_bands(n), [&](const Chunk& part) noexcept {
        for (std::size_t c = part.begin; c < part.end; ++c)
            c == 0 ? fft_.forward(phi_.data(), phi_hat_.data())
                   : fft_.forward(nonlinear_.data(), nonlinear_hat_.data());
    });
    const EtdFactors& factors =
        factors_.get(BitKey{dx, p.dt, p.m_l, p.kappa_ch, p.a_ch}, [&](EtdFactors& f) { build_factors(f, dx, p); });
    const double* e = factors.e.data();
    const double* phi1 = factors.phi1.data();
    const unsigned char* mean_mode = factors.mean_mode.data();
    std::complex<double>* ph = phi_hat_.data();
    const std::complex<double>* nh = nonlinear_hat_.data();
    const std::size_t n_modes = fft_.spectrum_size();
    for (std::size_t idx = 0; idx < n_modes; ++idx) {
        if (mean_mode[idx]) continue;
        ph[idx] = phi1[idx] * nh[idx] + e[idx] * ph[idx];
    }
    // The factors depend on |k| only, so the update keeps the spectrum
    // Hermitian; the self-mirror columns are re-symmetrised only to remove
    // the rounding of the forward transform there.
    hermitian_part_of_self_mirror_columns(ph, nx_, ny_);
    fft_.inverse(ph, phi_.data());

    // Every read of phi is done, so `out` may be phi itself.
    out.take_grid(phi.grid());
    double* o = out.data();
    const double total = static_cast<double>(nx_ * ny_);
    for (std::size_t k = 0; k < n; ++k) o[k] = phi_[k] / total;
}

ScalarField2D ch_step_etd(const ScalarField2D& phi, const QField2D& q_lip, const VelocityField2D& v,
                          const ActiveNematicParams& p) {
    return run_in_kept_workspace<CahnHilliardWorkspace2D, ScalarField2D>(
        phi, [&](CahnHilliardWorkspace2D& ws, ScalarField2D& out) { ws.step(phi, q_lip, v, p, out); });
}

}  // namespace kestrin
