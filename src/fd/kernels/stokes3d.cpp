#include "fd/kernels/stokes3d.hpp"

#include "core/internal_fault.hpp"
#include "spectral/half_spectrum.hpp"

namespace kestrin {

using cplx = std::complex<double>;

StokesWorkspace3D::StokesWorkspace3D(const Grid3D& extents) : extents_(extents) {
    const std::size_t n = checked_storage(extents, 1);
    if (n == 0) return;
    fft_ = RealFft<3>(extents.extents());
    for (int a = 0; a < 3; ++a) {
        real_[a] = FftBuffer<double>(n);
        spec_[a] = FftBuffer<cplx>(fft_.spectrum_size());
    }
}

// f_a = -zeta sum_b d_b Q_ab with periodic central differences, Q33 = -(q11 + q22).
void StokesWorkspace3D::force(const QField3D& q, double zeta) {
    const double* v = q.data();
    double* fx = real_[0].data();
    double* fy = real_[1].data();
    double* fz = real_[2].data();
    const double two_dx = 2.0 * q.dx();
    for_each_periodic_vertex(q.grid(), [&](std::size_t k, std::size_t ip, std::size_t im, std::size_t jp,
                                           std::size_t jm, std::size_t lp, std::size_t lm) {
        auto d = [&](std::size_t p, std::size_t m, std::size_t c) { return (v[5 * p + c] - v[5 * m + c]) / two_dx; };
        const double q33_lp = -(v[5 * lp] + v[5 * lp + 3]), q33_lm = -(v[5 * lm] + v[5 * lm + 3]);
        fx[k] = -zeta * (d(ip, im, 0) + d(jp, jm, 1) + d(lp, lm, 2));
        fy[k] = -zeta * (d(ip, im, 1) + d(jp, jm, 3) + d(lp, lm, 4));
        fz[k] = -zeta * (d(ip, im, 2) + d(jp, jm, 4) + (q33_lp - q33_lm) / two_dx);
    });
}

// Replaces the force spectra by the velocity spectra. The projection is
// even in k (products k_a k_b and k^2), so it keeps the half spectrum
// Hermitian up to the Nyquist symbol sin(pi)/dx ~ 1e-16/dx, which is not
// odd; the self-mirror planes are then made exactly Hermitian, as the real
// inverse transform needs. The result equals the real part of the complex
// definition up to rounding.
void StokesWorkspace3D::project(const SineWavenumberTables<3>& waves, double eta) {
    const std::vector<double>& tx = waves.axis(0);
    const std::vector<double>& ty = waves.axis(1);
    const std::vector<double>& tz = waves.axis(2);
    const std::uint64_t nx = extents_.nx(), ny = extents_.ny();
    const std::size_t cols = fft_.spectrum_cols();
    cplx* sx = spec_[0].data();
    cplx* sy = spec_[1].data();
    cplx* sz = spec_[2].data();
    for (std::uint64_t i = 0; i < nx; ++i) {
        for (std::uint64_t j = 0; j < ny; ++j) {
            const std::size_t row = static_cast<std::size_t>((i * ny + j) * cols);
            for (std::size_t c = 0; c < cols; ++c) {
                const std::size_t m = row + c;
                const double kx = tx[i], ky = ty[j], kz = tz[c];
                const double k2 = kx * kx + ky * ky + kz * kz;
                if (k2 < 1e-14) {
                    sx[m] = sy[m] = sz[m] = cplx{};
                    continue;
                }
                const cplx kf = kx * sx[m] + ky * sy[m] + kz * sz[m];
                const cplx kf_k2 = kf / k2;
                const double den = eta * k2;
                sx[m] = (sx[m] - kx * kf_k2) / den;
                sy[m] = (sy[m] - ky * kf_k2) / den;
                sz[m] = (sz[m] - kz * kf_k2) / den;
            }
        }
    }
    for (cplx* s : {sx, sy, sz}) hermitian_part_of_self_mirror_planes(s, nx, ny, extents_.nz());
}

void StokesWorkspace3D::solve(const QField3D& q, const ActiveNematicParams3D& p, VelocityField3D& out) {
    require(fits(q), "Q field is not on the Stokes workspace's grid");
    out.take_grid(q.grid());
    if (q.empty()) return;
    const SineWavenumberTables<3>& waves =
        waves_.get(BitKey{q.dx()}, [&](SineWavenumberTables<3>& t) { t.fill(extents_.extents(), q.dx()); });
    force(q, p.zeta_eff);
    for (int a = 0; a < 3; ++a) fft_.forward(real_[a].data(), spec_[a].data());
    project(waves, p.eta);
    for (int a = 0; a < 3; ++a) fft_.inverse(spec_[a].data(), real_[a].data());
    const std::size_t n = fft_.real_size();
    const double inv_n = 1.0 / static_cast<double>(n);
    double* o = out.data();
    for (int a = 0; a < 3; ++a) {
        const double* r = real_[a].data();
        for (std::size_t k = 0; k < n; ++k) o[3 * k + a] = r[k] * inv_n;
    }
}

VelocityField3D stokes_solve_3d(const QField3D& q, const ActiveNematicParams3D& p) {
    StokesWorkspace3D ws(q.grid());
    VelocityField3D out;
    ws.solve(q, p, out);
    return out;
}

}  // namespace kestrin
