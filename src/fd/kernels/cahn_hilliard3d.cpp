#include "fd/kernels/cahn_hilliard3d.hpp"

#include <cmath>

#include "core/internal_fault.hpp"
#include "core/q3d_algebra.hpp"
#include "spectral/half_spectrum.hpp"
#include "spectral/sine_wavenumbers.hpp"

namespace kestrin {

CahnHilliardWorkspace3D::CahnHilliardWorkspace3D(const Grid3D& extents) : extents_(extents) {
    const std::size_t n = checked_storage(extents, 1);
    if (n == 0) return;
    fft_ = RealFft<3>(extents.extents());
    phi_ = FftBuffer<double>(n);
    nonlinear_ = FftBuffer<double>(n);
    phi_hat_ = FftBuffer<std::complex<double>>(fft_.spectrum_size());
    nonlinear_hat_ = FftBuffer<std::complex<double>>(fft_.spectrum_size());
}

void CahnHilliardWorkspace3D::build_factors(EtdFactors& f, double dx, double dt, double m, double kappa) const {
    SineWavenumberTables<3> waves;
    waves.fill(extents_.extents(), dx);
    const std::vector<double>& tx = waves.axis(0);
    const std::vector<double>& ty = waves.axis(1);
    const std::vector<double>& tz = waves.axis(2);
    const std::size_t cols = fft_.spectrum_cols(), modes = fft_.spectrum_size();
    f.minus_k2.resize(modes);
    f.e.resize(modes);
    f.phi1.resize(modes);
    std::size_t idx = 0;
    for (std::uint64_t i = 0; i < extents_.nx(); ++i)
        for (std::uint64_t j = 0; j < extents_.ny(); ++j)
            for (std::size_t c = 0; c < cols; ++c, ++idx) {
                const double k2 = tx[i] * tx[i] + ty[j] * ty[j] + tz[c] * tz[c];
                const double k4 = k2 * k2;
                f.minus_k2[idx] = -k2;
                if (k4 < 1e-14) {
                    // E = 1 and the factor dt make the update phi + dt R exactly.
                    f.e[idx] = 1.0;
                    f.phi1[idx] = dt;
                    continue;
                }
                const double l = -m * kappa * k4;
                f.e[idx] = std::exp(l * dt);
                f.phi1[idx] = l == 0 ? dt : std::expm1(l * dt) / l;
            }
}

void CahnHilliardWorkspace3D::step(const ScalarField3D& phi, const QField3D& q, const ActiveNematicParams3D& p,
                                   double dt, ScalarField3D& out) {
    require(fits(phi), "phi is not on the Cahn-Hilliard workspace's grid");
    phi.require_same_extents(q, "Q and phi have different grids");
    if (phi.empty()) {
        out.take_grid(phi.grid());
        return;
    }
    const std::size_t n = phi.len();
    const double m = p.m_l, a = p.a_ch, b = p.b_ch, chi = p.chi_ms;
    const double* f = phi.data();
    const double* qv = q.data();
    double* ph = phi_.data();
    double* nl = nonlinear_.data();
    for (std::size_t k = 0; k < n; ++k) {
        const Q5 qk{qv[5 * k], qv[5 * k + 1], qv[5 * k + 2], qv[5 * k + 3], qv[5 * k + 4]};
        nl[k] = m * (b * f[k] * f[k] * f[k] + a * f[k] - chi * trace_q2(qk));
        ph[k] = f[k];
    }
    fft_.forward(ph, phi_hat_.data());
    fft_.forward(nl, nonlinear_hat_.data());
    const double dx = phi.dx();
    const EtdFactors& fac =
        factors_.get(BitKey{dx, dt, m, p.kappa_ch}, [&](EtdFactors& t) { build_factors(t, dx, dt, m, p.kappa_ch); });
    std::complex<double>* s = phi_hat_.data();
    const std::complex<double>* r = nonlinear_hat_.data();
    const std::size_t modes = fft_.spectrum_size();
    for (std::size_t i = 0; i < modes; ++i) s[i] = fac.e[i] * s[i] + fac.phi1[i] * (fac.minus_k2[i] * r[i]);
    // The factors are even in k; the self-mirror planes are re-symmetrised
    // only to remove the forward transform's rounding there.
    hermitian_part_of_self_mirror_planes(s, extents_.nx(), extents_.ny(), extents_.nz());
    fft_.inverse(s, ph);
    // Every read of phi is done, so `out` may be phi itself.
    out.take_grid(phi.grid());
    double* o = out.data();
    const double inv_n = 1.0 / static_cast<double>(n);
    for (std::size_t k = 0; k < n; ++k) o[k] = ph[k] * inv_n;
}

ScalarField3D ch_step_etd_3d(const ScalarField3D& phi, const QField3D& q, const ActiveNematicParams3D& p, double dt) {
    CahnHilliardWorkspace3D ws(phi.grid());
    ScalarField3D out;
    ws.step(phi, q, p, dt, out);
    return out;
}

}  // namespace kestrin
