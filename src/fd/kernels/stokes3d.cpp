#include "fd/kernels/stokes3d.hpp"

#include "core/internal_fault.hpp"
#include "core/parallel.hpp"
#include "core/stencil.hpp"
#include "spectral/half_spectrum.hpp"

namespace kestrin {

using cplx = std::complex<double>;

StokesWorkspace3D::StokesWorkspace3D(const Grid3D& extents) : extents_(extents) {
    const std::size_t n = checked_storage(extents, 1);
    if (n == 0) return;
    fft_ = spectral::RealFft<3>(extents.extents());
    for (int a = 0; a < 3; ++a) {
        real_[a] = spectral::FftBuffer<double>(n);
        spec_[a] = spectral::FftBuffer<cplx>(fft_.spectrum_size());
    }
}

double StokesWorkspace3D::component_ns() const {
    const std::size_t n = fft_.real_size();
    return spectral::real_fft_ns(n) + 3.0 * static_cast<double>(n);
}

namespace {

// f_a = -zeta sum_b d_b Q_ab with periodic central differences; the stored
// components of row a of Q along x, y and z are cx, cy, cz, and cz < 0
// stands for Q33 = -(q11 + q22).
template <class OverTwoDx>
void force_component(const QField3D& q, double zeta, std::size_t cx, std::size_t cy, int cz, OverTwoDx over_two_dx,
                     double* f) {
    const double* v = q.data();
    for_each_periodic_vertex(q.grid(), [&](std::size_t k, std::size_t ip, std::size_t im, std::size_t jp,
                                           std::size_t jm, std::size_t lp, std::size_t lm) {
        double dz;
        if (cz >= 0) {
            const std::size_t z = static_cast<std::size_t>(cz);
            dz = v[5 * lp + z] - v[5 * lm + z];
        } else {
            const double q33_lp = -(v[5 * lp] + v[5 * lp + 3]), q33_lm = -(v[5 * lm] + v[5 * lm + 3]);
            dz = q33_lp - q33_lm;
        }
        f[k] = active_force_at(zeta, v[5 * ip + cx] - v[5 * im + cx], v[5 * jp + cy] - v[5 * jm + cy], dz, over_two_dx);
    });
}

}  // namespace

void StokesWorkspace3D::forward_force(const QField3D& q, double zeta, std::size_t a) noexcept {
    // Rows of Q: (q11, q12, q13), (q12, q22, q23), (q13, q23, q33).
    static constexpr std::size_t kX[3] = {0, 1, 2}, kY[3] = {1, 3, 4};
    static constexpr int kZ[3] = {2, 4, -1};
    const double two_dx = 2.0 * q.dx();
    double* f = real_[a].data();
    if (reciprocal_is_exact(two_dx))
        force_component(q, zeta, kX[a], kY[a], kZ[a], MultiplyByReciprocal{1.0 / two_dx}, f);
    else
        force_component(q, zeta, kX[a], kY[a], kZ[a], DivideBy{two_dx}, f);
    forward_component(a);
}

void StokesWorkspace3D::forward_component(std::size_t a) noexcept { fft_.forward(real_[a].data(), spec_[a].data()); }

const spectral::SineWavenumberTables<3>& StokesWorkspace3D::waves(double dx) {
    return waves_.get(spectral::BitKey{dx},
                      [&](spectral::SineWavenumberTables<3>& t) { t.fill(extents_.extents(), dx); });
}

// Replaces the force spectra by the velocity spectra. The projection is
// even in k (products k_a k_b and k^2), so it keeps the half spectrum
// Hermitian up to the Nyquist symbol sin(pi)/dx ~ 1e-16/dx, which is not
// odd; inverse_velocity makes the self-mirror planes exactly Hermitian, as
// the real inverse transform needs. The result equals the real part of the
// complex definition up to rounding.
void StokesWorkspace3D::project_rows(const spectral::SineWavenumberTables<3>& waves, double eta, std::size_t begin,
                                     std::size_t end) noexcept {
    const std::vector<double>& tx = waves.axis(0);
    const std::vector<double>& ty = waves.axis(1);
    const std::vector<double>& tz = waves.axis(2);
    const std::uint64_t ny = extents_.ny();
    const std::size_t cols = fft_.spectrum_cols();
    cplx* sx = spec_[0].data();
    cplx* sy = spec_[1].data();
    cplx* sz = spec_[2].data();
    for (std::size_t r = begin; r < end; ++r) {
        const double kx = tx[r / ny], ky = ty[r % ny];
        for (std::size_t c = 0; c < cols; ++c) {
            const std::size_t m = r * cols + c;
            const double kz = tz[c];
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

void StokesWorkspace3D::inverse_velocity(std::size_t a) noexcept {
    cplx* s = spec_[a].data();
    spectral::hermitian_part_of_self_mirror_planes(s, extents_.nx(), extents_.ny(), extents_.nz());
    double* r = real_[a].data();
    fft_.inverse(s, r);
    const std::size_t n = fft_.real_size();
    const double inv_n = 1.0 / static_cast<double>(n);
    for (std::size_t k = 0; k < n; ++k) r[k] = r[k] * inv_n;
}

void StokesWorkspace3D::solve(const QField3D& q, const ActiveNematicParams3D& p, VelocityField3D& out) {
    require(fits(q), "Q field is not on the Stokes workspace's grid");
    out.take_grid(q.grid());
    if (q.empty()) return;
    const spectral::SineWavenumberTables<3>& w = waves(q.dx());
    const double zeta = p.zeta_eff, eta = p.eta;
    // One component per chunk: formed and transformed by the same thread.
    parallel_for_chunks(3, 3, component_ns(), [&](const Chunk& c) noexcept {
        for (std::size_t a = c.begin; a < c.end; ++a) forward_force(q, zeta, a);
    });
    // About 10 ns a mode: three components, a division and a few products.
    const std::size_t rows = mode_rows();
    parallel_for_chunks(rows, rows, 10.0 * static_cast<double>(spectrum_cols()),
                        [&](const Chunk& c) noexcept { project_rows(w, eta, c.begin, c.end); });
    parallel_for_chunks(3, 3, component_ns(), [&](const Chunk& c) noexcept {
        for (std::size_t a = c.begin; a < c.end; ++a) inverse_velocity(a);
    });
    const std::size_t n = fft_.real_size();
    const double* vx = velocity(0);
    const double* vy = velocity(1);
    const double* vz = velocity(2);
    double* o = out.data();
    parallel_for_chunks(n, n, 3.0 * kStreamNsPerValue, [&](const Chunk& c) noexcept {
        for (std::size_t k = c.begin; k < c.end; ++k) {
            o[3 * k] = vx[k];
            o[3 * k + 1] = vy[k];
            o[3 * k + 2] = vz[k];
        }
    });
}

VelocityField3D stokes_solve_3d(const QField3D& q, const ActiveNematicParams3D& p) {
    StokesWorkspace3D ws(q.grid());
    VelocityField3D out;
    ws.solve(q, p, out);
    return out;
}

}  // namespace kestrin
