#include "fd/kernels/cahn_hilliard2d.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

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
    fft_ = spectral::RealFft2D(nx, ny);
    g_.resize(n);
    phi_ = spectral::FftBuffer<double>(n);
    nonlinear_ = spectral::FftBuffer<double>(n);
    phi_hat_ = spectral::FftBuffer<std::complex<double>>(fft_.spectrum_size());
    nonlinear_hat_ = spectral::FftBuffer<std::complex<double>>(fft_.spectrum_size());
}

void CahnHilliardWorkspace2D::build_factors(EtdFactors& f, double dx, const ActiveNematicParams& p) const {
    std::vector<double> kx, ky;
    spectral::fill_wavenumbers(kx, nx_, dx);
    spectral::fill_wavenumbers(ky, ny_, dx);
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

namespace {

struct NonlinearArgs {
    const double* phi;  // phi per vertex
    const double* g;    // b phi^3 - 2 chi |q_lip|^2 per vertex
    const double* u;    // interleaved velocity
    double m;
    std::uint64_t nx, ny;
    double* out;
};

// N = M lap(g) - (v . grad) phi on rows first .. last-1, each vertex exactly
// as the five-point and upwind stencils define it (lap5, upwind).
template <class OverDx2, class OverVdx>
void nonlinear_rows(const NonlinearArgs& a, OverDx2 over_dx2, OverVdx over_vdx, std::size_t first, std::size_t last) {
    const std::size_t nx = a.nx, ny = a.ny;
    const double *f = a.phi, *g = a.g, *u = a.u;
    double* out = a.out;
    for (std::size_t i = first; i < last; ++i) {
        const std::size_t row = i * ny, rp = (i + 1 == nx ? 0 : i + 1) * ny, rm = (i == 0 ? nx - 1 : i - 1) * ny;
        auto at = [&](std::size_t j, std::size_t jp, std::size_t jm) {
            const std::size_t k = row + j;
            const double lap = over_dx2(lap5_sum(g[k], g[rp + j], g[rm + j], g[row + jp], g[row + jm]));
            const double adv =
                upwind_with(u[2 * k], u[2 * k + 1], f[k], f[rp + j], f[rm + j], f[row + jp], f[row + jm], over_vdx);
            out[k] = a.m * lap - adv;
        };
        at(0, ny > 1 ? 1 : 0, ny - 1);
        for (std::size_t j = 1; j + 1 < ny; ++j) at(j, j + 1, j - 1);
        if (ny > 1) at(ny - 1, 0, ny - 2);
    }
}

}  // namespace

void CahnHilliardWorkspace2D::step(const ScalarField2D& phi, const QField2D& q_lip, const VelocityField2D& v,
                                   const ActiveNematicParams& p, ScalarField2D& out, bool keep_spectrum) {
    require_on_grid(phi, "phi is not on the Cahn-Hilliard workspace's grid");
    phi.require_same_extents(q_lip, "q_lip and phi have different grids");
    phi.require_same_extents(v, "velocity and phi have different grids");
    const std::size_t n = checked_storage(nx_, ny_, 1);
    const double dx = phi.dx();
    if (n == 0) {
        out.take_grid(phi.grid());
        return;
    }

    // Real-space nonlinear part N = M lap(g) - (v . grad) phi, in two
    // passes (g is read at the neighbours), each split into bands of rows.
    const double b = p.b_ch, chi = p.chi_ms, m = p.m_l;
    const double* f = phi.data();
    const double* q = q_lip.data();
    double* g = g_.data();
    double* phi_copy = phi_.data();
    parallel_for_chunks(n, n, kStreamNsPerValue, [&](const Chunk& part) noexcept {
        for (std::size_t k = part.begin; k < part.end; ++k) {
            const double q1 = q[2 * k], q2 = q[2 * k + 1];
            g[k] = b * f[k] * f[k] * f[k] - 2.0 * chi * (q1 * q1 + q2 * q2);
            phi_copy[k] = f[k];
        }
    });
    const double dx2 = dx * dx, vdx = v.dx();
    const NonlinearArgs args{f, g, v.data(), m, nx_, ny_, nonlinear_.data()};
    // The divisions by dx^2 and by the velocity's spacing become
    // multiplications where the reciprocals are exact (the same bits).
    auto rows = [&](auto over_dx2, auto over_vdx) {
        // About 2 ns a vertex: two stencils and an upwind choice.
        parallel_for_chunks(nx_, nx_, 2.0 * static_cast<double>(ny_), [&](const Chunk& part) noexcept {
            nonlinear_rows(args, over_dx2, over_vdx, part.begin, part.end);
        });
    };
    const bool exact_lap = reciprocal_is_exact(dx2), exact_upw = reciprocal_is_exact(vdx);
    if (exact_lap && exact_upw)
        rows(MultiplyByReciprocal{1.0 / dx2}, MultiplyByReciprocal{1.0 / vdx});
    else if (exact_lap)
        rows(MultiplyByReciprocal{1.0 / dx2}, DivideBy{vdx});
    else if (exact_upw)
        rows(DivideBy{dx2}, MultiplyByReciprocal{1.0 / vdx});
    else
        rows(DivideBy{dx2}, DivideBy{vdx});

    // Two independent transforms, one per thread when there are two.
    // With the kept spectrum of the phi this workspace made last, phi's own
    // transform is not needed: it would give that spectrum back up to the
    // rounding of the round trip.
    const bool reuse = keep_spectrum && kept_valid_;
    if (reuse) std::swap(phi_hat_, kept_hat_);
    kept_valid_ = false;
    parallel_for_chunks(reuse ? 1 : 2, 2, spectral::real_fft_ns(n), [&](const Chunk& part) noexcept {
        for (std::size_t c = part.begin; c < part.end; ++c)
            c == 1 || reuse ? fft_.forward(nonlinear_.data(), nonlinear_hat_.data())
                            : fft_.forward(phi_.data(), phi_hat_.data());
    });
    const EtdFactors& factors = factors_.get(spectral::BitKey{dx, p.dt, p.m_l, p.kappa_ch, p.a_ch},
                                             [&](EtdFactors& f) { build_factors(f, dx, p); });
    const double* e = factors.e.data();
    const double* phi1 = factors.phi1.data();
    const unsigned char* mean_mode = factors.mean_mode.data();
    std::complex<double>* ph = phi_hat_.data();
    const std::complex<double>* nh = nonlinear_hat_.data();
    const std::size_t n_modes = fft_.spectrum_size();
    // About 2 ns a mode: two complex products, streamed.
    parallel_for_chunks(n_modes, n_modes, 2.0, [&](const Chunk& part) noexcept {
        for (std::size_t idx = part.begin; idx < part.end; ++idx) {
            if (mean_mode[idx]) continue;
            ph[idx] = phi1[idx] * nh[idx] + e[idx] * ph[idx];
        }
    });
    // The factors depend on |k| only, so the update keeps the spectrum
    // Hermitian; the self-mirror columns are re-symmetrised only to remove
    // the rounding of the forward transform there.
    spectral::hermitian_part_of_self_mirror_columns(ph, nx_, ny_);
    if (keep_spectrum) {
        // The inverse transform overwrites its input.
        if (kept_hat_.size() != n_modes) kept_hat_ = spectral::FftBuffer<std::complex<double>>(n_modes);
        std::copy_n(ph, n_modes, kept_hat_.data());
        kept_valid_ = true;
    }
    fft_.inverse(ph, phi_.data());

    // Every read of phi is done, so `out` may be phi itself.
    out.take_grid(phi.grid());
    double* o = out.data();
    const double total = static_cast<double>(nx_ * ny_);
    const double* back = phi_.data();
    parallel_for_chunks(n, n, kStreamNsPerValue, [&](const Chunk& part) noexcept {
        for (std::size_t k = part.begin; k < part.end; ++k) o[k] = back[k] / total;
    });
}

ScalarField2D ch_step_etd(const ScalarField2D& phi, const QField2D& q_lip, const VelocityField2D& v,
                          const ActiveNematicParams& p) {
    return run_in_kept_workspace<CahnHilliardWorkspace2D, ScalarField2D>(
        phi, [&](CahnHilliardWorkspace2D& ws, ScalarField2D& out) { ws.step(phi, q_lip, v, p, out); });
}

}  // namespace kestrin
