#include "fd/kernels/stokes2d.hpp"

#include <cmath>

#include "core/internal_fault.hpp"
#include "core/parallel.hpp"
#include "core/stencil.hpp"
#include "fd/kernels/beris_edwards2d.hpp"
#include "fd/kernels/workspace_pool2d.hpp"
#include "spectral/half_spectrum.hpp"

namespace kestrin {
namespace {

using cplx = std::complex<double>;

// Spectra of the stress and force components at one mode.
struct StressModes {
    cplx sxx, sxy, a, fx, fy;
};

StressModes conj(const StressModes& s) {
    return {std::conj(s.sxx), std::conj(s.sxy), std::conj(s.a), std::conj(s.fx), std::conj(s.fy)};
}

// Velocity modes (i ky psi, -i kx psi) of one wavevector, with
// psi = cf / (k^4 eta) and cf the curl of the force density; zero for the
// mean mode. Multiplications by i are written out on the components.
template <bool Backflow>
inline void stokes_mode(double kx, double ky, double eta, const StressModes& s, cplx& ux, cplx& uy) {
    const double kk = kx * kx + ky * ky;
    if (kk < 1e-14) {
        ux = uy = cplx{};
        return;
    }
    const double c1 = 2.0 * kx * ky, c2 = ky * ky - kx * kx;
    double re = c1 * s.sxx.real() + c2 * s.sxy.real();
    double im = c1 * s.sxx.imag() + c2 * s.sxy.imag();
    if constexpr (Backflow) {
        // + i kx fy - i ky fx + k^2 a
        re = re - kx * s.fy.imag();
        im = im + kx * s.fy.real();
        re = re + ky * s.fx.imag();
        im = im - ky * s.fx.real();
        re = re + kk * s.a.real();
        im = im + kk * s.a.imag();
    }
    const double den = kk * kk * eta;
    const double pr = re / den, pi = im / den;
    ux = cplx{-ky * pi, ky * pr};
    uy = cplx{kx * pi, -kx * pr};
}

}  // namespace

StokesWorkspace2D::StokesWorkspace2D(std::uint64_t nx, std::uint64_t ny) : WorkspaceGrid2D(nx, ny) {
    const std::size_t n = checked_storage(nx, ny, 1);
    if (n == 0) return;
    fft_ = spectral::RealFft2D(nx, ny);
    for (int c = 0; c < 2; ++c) {
        real_[c] = spectral::FftBuffer<double>(n);
        spec_[c] = spectral::FftBuffer<cplx>(fft_.spectrum_size());
        vel_[c] = spectral::FftBuffer<cplx>(fft_.spectrum_size());
    }
}

void StokesWorkspace2D::stresses(const QField2D& q, const ActiveNematicParams& p) {
    const std::size_t n = fft_.real_size();
    const double* f = q.data();
    const double* zeta = nullptr;
    if (p.zeta_field) {
        require(p.zeta_field->size() == n, "zeta_field length does not match the Q field's grid");
        zeta = p.zeta_field->data();
    }
    double* sxx = real_[0].data();
    double* sxy = real_[1].data();
    if (real_[2].empty()) {
        for (int c = 2; c < 5; ++c) {
            real_[c] = spectral::FftBuffer<double>(n);
            spec_[c] = spectral::FftBuffer<cplx>(fft_.spectrum_size());
        }
    }
    h_.resize(2 * n);
    molecular_field_into(q, p, h_);
    const double* h = h_.data();
    double* a = real_[2].data();
    double* fx = real_[3].data();
    double* fy = real_[4].data();
    const double lambda = p.lambda_, two_dx = 2.0 * q.dx();
    for_each_periodic_vertex(q.grid(),
                             [&](std::size_t k, std::size_t kip, std::size_t kim, std::size_t kjp, std::size_t kjm) {
                                 const double q1 = f[2 * k], q2 = f[2 * k + 1];
                                 const double h1 = h[2 * k], h2 = h[2 * k + 1];
                                 const double z = zeta ? zeta[k] : p.zeta_eff;
                                 // Elastic stress -lambda (S/2) H with S/2 = |q|.
                                 const double g = lambda * 2.0 * std::sqrt(q1 * q1 + q2 * q2) * 0.5;
                                 sxx[k] = q1 * -z - g * h1;
                                 sxy[k] = q2 * -z - g * h2;
                                 // Antisymmetric stress H Q - Q H (its xy entry).
                                 a[k] = h2 * q1 - q2 * h1;
                                 // Distortion force -(d_a Q) : H with periodic central differences.
                                 const double d1x = (f[2 * kip] - f[2 * kim]) / two_dx;
                                 const double d2x = (f[2 * kip + 1] - f[2 * kim + 1]) / two_dx;
                                 const double d1y = (f[2 * kjp] - f[2 * kjm]) / two_dx;
                                 const double d2y = (f[2 * kjp + 1] - f[2 * kjm + 1]) / two_dx;
                                 fx[k] = -(d1x * h1 + d2x * h2);
                                 fy[k] = -(d1y * h1 + d2y * h2);
                             });
}

// The spectrum of ux (c = 0) or uy (c = 1) into vel_[c], from the stress
// spectra. Both components come from the same stream-function mode; each
// thread forms it for its own component (the same bits either way).
//
// The complex transform defining the flow gives the Nyquist row of an even
// nx the positive frequency +pi/dx at both k and its mirror -k, so there
// U(-k) != conj U(k) and only the real part of the inverse is the flow. That
// real part is the inverse of the Hermitian part (U(k) + conj U(-k)) / 2,
// which is what the half spectrum must hold. Off the Nyquist lines the
// mirror wavenumbers are exact negatives, U(-k) = conj U(k) exactly and U is
// its own Hermitian part. On the Nyquist row, U(-k) is formed here from
// conj of the stress spectra (the stresses are real); the self-mirror
// columns c = 0 and c = ny/2 are symmetrised afterwards from both stored
// modes.
template <bool Backflow>
void StokesWorkspace2D::velocity_modes(const spectral::WavenumberTables<2>& waves, double eta, int comp) {
    const std::vector<double>& kx_table = waves.axis(0);
    const std::vector<double>& ky_table = waves.axis(1);
    const std::size_t cols = fft_.spectrum_cols();
    const std::size_t ny_col = ny_ % 2 == 0 ? static_cast<std::size_t>(ny_ / 2) : 0;
    const cplx* s[5] = {spec_[0].data(), spec_[1].data(), spec_[2].data(), spec_[3].data(), spec_[4].data()};
    cplx* out = vel_[comp].data();
    for (std::uint64_t i = 0; i < nx_; ++i) {
        const double kx = kx_table[i];
        const bool nyquist_row = nx_ % 2 == 0 && i == nx_ / 2;
        for (std::size_t c = 0; c < cols; ++c) {
            const std::size_t m = i * cols + c;
            StressModes sm{s[0][m], s[1][m], {}, {}, {}};
            if constexpr (Backflow) {
                sm.a = s[2][m];
                sm.fx = s[3][m];
                sm.fy = s[4][m];
            }
            cplx ux, uy;
            stokes_mode<Backflow>(kx, ky_table[c], eta, sm, ux, uy);
            if (nyquist_row && c != 0 && c != ny_col) {
                cplx mx, my;
                stokes_mode<Backflow>(kx, ky_table[ny_ - c], eta, conj(sm), mx, my);
                ux = (ux + std::conj(mx)) * 0.5;
                uy = (uy + std::conj(my)) * 0.5;
            }
            out[m] = comp == 0 ? ux : uy;
        }
    }
    spectral::hermitian_part_of_self_mirror_columns(out, nx_, ny_);
}

void StokesWorkspace2D::solve(const QField2D& q, const ActiveNematicParams& p, VelocityField2D& out) {
    require_on_grid(q, "Q field is not on the Stokes workspace's grid");
    out.take_grid(q.grid());
    const std::size_t n = fft_.real_size();
    if (q.empty()) return;

    // The component transforms are independent (each plan run on its own
    // arrays), so they share the threads with the same bits.
    if (p.backflow) {
        stresses(q, p);
        parallel_for_chunks(5, 5, spectral::real_fft_ns(n), [&](const Chunk& part) noexcept {
            for (std::size_t c = part.begin; c < part.end; ++c) fft_.forward(real_[c].data(), spec_[c].data());
        });
    } else {
        // The active stress -zeta q, each component formed by the thread
        // that transforms it.
        const double* f = q.data();
        const double* zeta = nullptr;
        if (p.zeta_field) {
            require(p.zeta_field->size() == n, "zeta_field length does not match the Q field's grid");
            zeta = p.zeta_field->data();
        }
        parallel_for_chunks(2, 2, spectral::real_fft_ns(n) + kStreamNsPerValue * static_cast<double>(n),
                            [&](const Chunk& part) noexcept {
                                for (std::size_t c = part.begin; c < part.end; ++c) {
                                    double* s = real_[c].data();
                                    for (std::size_t k = 0; k < n; ++k)
                                        s[k] = f[2 * k + c] * -(zeta ? zeta[k] : p.zeta_eff);
                                    fft_.forward(s, spec_[c].data());
                                }
                            });
    }
    finish(q, p, out);
}

void StokesWorkspace2D::solve_from_spectrum(const QField2D& q, const ActiveNematicParams& p,
                                            const std::complex<double>* q1_hat, const std::complex<double>* q2_hat,
                                            VelocityField2D& out) {
    require(stress_is_linear(p), "the stress spectra follow from those of q only for a uniform linear stress");
    require_on_grid(q, "Q field is not on the Stokes workspace's grid");
    out.take_grid(q.grid());
    if (q.empty()) return;
    // sigma = -zeta q per component; real times complex, part by part.
    const double mz = -p.zeta_eff;
    const std::size_t m = fft_.spectrum_size();
    cplx* sxx = spec_[0].data();
    cplx* sxy = spec_[1].data();
    for (std::size_t k = 0; k < m; ++k) {
        sxx[k] = cplx{q1_hat[k].real() * mz, q1_hat[k].imag() * mz};
        sxy[k] = cplx{q2_hat[k].real() * mz, q2_hat[k].imag() * mz};
    }
    finish(q, p, out);
}

void StokesWorkspace2D::finish(const QField2D& q, const ActiveNematicParams& p, VelocityField2D& out) {
    const std::size_t n = fft_.real_size();
    const spectral::WavenumberTables<2>& waves =
        wavenumbers_.get(spectral::BitKey{q.dx()}, [&](spectral::WavenumberTables<2>& t) {
            t.fill({nx_, ny_}, q.dx());
        });
    // Per component: its modes, then its inverse transform (which
    // overwrites the modes), on the thread that made them.
    const double modes_ns = 8.0 * static_cast<double>(fft_.spectrum_size());
    parallel_for_chunks(2, 2, spectral::real_fft_ns(n) + modes_ns, [&](const Chunk& part) noexcept {
        for (std::size_t c = part.begin; c < part.end; ++c) {
            if (p.backflow)
                velocity_modes<true>(waves, p.eta, static_cast<int>(c));
            else
                velocity_modes<false>(waves, p.eta, static_cast<int>(c));
            fft_.inverse(vel_[c].data(), real_[c].data());
        }
    });
    // Interleaved by vertex ranges, not by component: two threads writing
    // alternate values would share every cache line.
    const double total = static_cast<double>(nx_ * ny_);
    const double* ux = real_[0].data();
    const double* uy = real_[1].data();
    double* o = out.data();
    parallel_for_chunks(n, n, kStreamNsPerValue, [&](const Chunk& part) noexcept {
        for (std::size_t k = part.begin; k < part.end; ++k) {
            o[2 * k] = ux[k] / total;
            o[2 * k + 1] = uy[k] / total;
        }
    });
}

VelocityField2D stokes_solve(const QField2D& q, const ActiveNematicParams& p) {
    return run_in_kept_workspace<StokesWorkspace2D, VelocityField2D>(
        q, [&](StokesWorkspace2D& ws, VelocityField2D& out) { ws.solve(q, p, out); });
}

}  // namespace kestrin
