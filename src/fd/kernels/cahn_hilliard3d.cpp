#include "fd/kernels/cahn_hilliard3d.hpp"

#include <cmath>

#include "core/internal_fault.hpp"
#include "core/parallel.hpp"
#include "core/q3d_algebra.hpp"
#include "spectral/half_spectrum.hpp"
#include "spectral/sine_wavenumbers.hpp"

namespace kestrin {

namespace {
// About 3 ns a mode: two complex products, streamed.
constexpr double kEtdNsPerMode = 3.0;
}  // namespace

CahnHilliardWorkspace3D::CahnHilliardWorkspace3D(const Grid3D& extents) : extents_(extents) {
    const std::size_t n = checked_storage(extents, 1);
    if (n == 0) return;
    fft_ = spectral::RealFft<3>(extents.extents());
    phi_ = spectral::FftBuffer<double>(n);
    nonlinear_ = spectral::FftBuffer<double>(n);
    phi_hat_ = spectral::FftBuffer<std::complex<double>>(fft_.spectrum_size());
    nonlinear_hat_ = spectral::FftBuffer<std::complex<double>>(fft_.spectrum_size());
}

void CahnHilliardWorkspace3D::build_factors(EtdFactors& f, double dx, double dt, double m, double kappa) const {
    spectral::SineWavenumberTables<3> waves;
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

const CahnHilliardWorkspace3D::EtdFactors& CahnHilliardWorkspace3D::factors(double dx, double dt, double m,
                                                                            double kappa) {
    return factors_.get(spectral::BitKey{dx, dt, m, kappa}, [&](EtdFactors& t) { build_factors(t, dx, dt, m, kappa); });
}

void CahnHilliardWorkspace3D::forward_nonlinear() noexcept { fft_.forward(nonlinear_.data(), nonlinear_hat_.data()); }

void CahnHilliardWorkspace3D::forward_phi(const ScalarField3D& phi) noexcept {
    // The transform reads arrays aligned as planned: phi is copied first.
    const std::size_t n = fft_.real_size();
    const double* f = phi.data();
    double* ph = phi_.data();
    for (std::size_t k = 0; k < n; ++k) ph[k] = f[k];
    fft_.forward(ph, phi_hat_.data());
}

// phi(k) <- E phi(k) + phi1 (-k^2 N(k)), into the carried spectrum and into
// N's spectrum, which the inverse then consumes.
void CahnHilliardWorkspace3D::etd_rows_carried(const EtdFactors& f, std::size_t begin, std::size_t end) noexcept {
    const std::size_t cols = fft_.spectrum_cols();
    std::complex<double>* s = phi_hat_.data();
    std::complex<double>* r = nonlinear_hat_.data();
    for (std::size_t i = begin * cols; i < end * cols; ++i) {
        const std::complex<double> v = f.e[i] * s[i] + f.phi1[i] * (f.minus_k2[i] * r[i]);
        s[i] = v;
        r[i] = v;
    }
}

void CahnHilliardWorkspace3D::inverse_carried(ScalarField3D& out) noexcept {
    // The factors are even in k; the self-mirror planes are re-symmetrised
    // only to remove the forward transform's rounding there. Both copies
    // get the same operations, so the carried spectrum is the one inverted.
    for (std::complex<double>* s : {phi_hat_.data(), nonlinear_hat_.data()})
        spectral::hermitian_part_of_self_mirror_planes(s, extents_.nx(), extents_.ny(), extents_.nz());
    double* ph = phi_.data();
    fft_.inverse(nonlinear_hat_.data(), ph);
    const std::size_t n = fft_.real_size();
    const double inv_n = 1.0 / static_cast<double>(n);
    double* o = out.data();
    for (std::size_t k = 0; k < n; ++k) o[k] = ph[k] * inv_n;
    carried_ = true;
}

void CahnHilliardWorkspace3D::step(const ScalarField3D& phi, const QField3D& q, const ActiveNematicParams3D& p,
                                   double dt, ScalarField3D& out) {
    require(fits(phi), "phi is not on the Cahn-Hilliard workspace's grid");
    phi.require_same_extents(q, "Q and phi have different grids");
    carried_ = false;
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
    parallel_for_chunks(n, n, 4.0 * kStreamNsPerValue, [&](const Chunk& c) noexcept {
        for (std::size_t k = c.begin; k < c.end; ++k) {
            const Q5 qk{qv[5 * k], qv[5 * k + 1], qv[5 * k + 2], qv[5 * k + 3], qv[5 * k + 4]};
            nl[k] = ch_nonlinear_3d(f[k], trace_q2(qk), m, a, b, chi);
            ph[k] = f[k];
        }
    });
    // Two independent transforms, one per thread when there are two.
    parallel_for_chunks(2, 2, transform_ns(), [&](const Chunk& c) noexcept {
        for (std::size_t i = c.begin; i < c.end; ++i)
            i == 0 ? fft_.forward(ph, phi_hat_.data()) : fft_.forward(nl, nonlinear_hat_.data());
    });
    const double dx = phi.dx();
    const EtdFactors& fac = factors(dx, dt, m, p.kappa_ch);
    std::complex<double>* s = phi_hat_.data();
    const std::complex<double>* r = nonlinear_hat_.data();
    const std::size_t cols = fft_.spectrum_cols(), rows = mode_rows();
    parallel_for_chunks(rows, rows, kEtdNsPerMode * static_cast<double>(cols), [&](const Chunk& c) noexcept {
        for (std::size_t i = c.begin * cols; i < c.end * cols; ++i)
            s[i] = fac.e[i] * s[i] + fac.phi1[i] * (fac.minus_k2[i] * r[i]);
    });
    // The factors are even in k; the self-mirror planes are re-symmetrised
    // only to remove the forward transform's rounding there.
    spectral::hermitian_part_of_self_mirror_planes(s, extents_.nx(), extents_.ny(), extents_.nz());
    fft_.inverse(s, ph);
    // Every read of phi is done, so `out` may be phi itself.
    out.take_grid(phi.grid());
    double* o = out.data();
    const double inv_n = 1.0 / static_cast<double>(n);
    parallel_for_chunks(n, n, kStreamNsPerValue, [&](const Chunk& c) noexcept {
        for (std::size_t k = c.begin; k < c.end; ++k) o[k] = ph[k] * inv_n;
    });
}

ScalarField3D ch_step_etd_3d(const ScalarField3D& phi, const QField3D& q, const ActiveNematicParams3D& p, double dt) {
    CahnHilliardWorkspace3D ws(phi.grid());
    ScalarField3D out;
    ws.step(phi, q, p, dt, out);
    return out;
}

}  // namespace kestrin
