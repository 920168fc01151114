#pragma once
// One first-order exponential time-differencing step (ETD1) of the 3D
// Cahn-Hilliard equation of the lipid fraction phi, coupled to the nematic
// order through a Maier-Saupe term (no advection):
//
//   dphi/dt = M lap(b phi^3 + a phi - chi Tr Q^2) - M kappa lap^2 phi.
//
// In Fourier space, with the central-difference symbol
// k_a = sin(2 pi m_a / n_a) / dx, N = M (b phi^3 + a phi - chi Tr Q^2) and
// R = -k^2 N(k), the stiff part L = -M kappa k^4 is integrated exactly with
// R held over the step:
//
//   phi(k) <- E phi(k) + (expm1(L dt) / L) R,   E = exp(L dt),
//
// and phi(k) <- phi(k) + dt R where k^4 < 1e-14 (the limit of the same
// formula; it holds the mean mode, so the amount of phi is conserved).
// expm1 keeps the factor accurate where |L dt| is tiny: (E - 1)/L would
// round to 0 there and drop the nonlinear term.
#include <complex>
#include <vector>

#include "core/fields3d.hpp"
#include "core/params3d.hpp"
#include "spectral/coefficient_cache.hpp"
#include "spectral/fft_buffer.hpp"
#include "spectral/real_fft.hpp"

namespace kestrin {

// N at one vertex, M (b phi^3 + a phi - chi Tr Q^2), written down once so
// that every kernel forming it rounds identically. T is double or a vector
// of doubles whose lanes are vertices (always inlined into its caller).
template <class T>
[[gnu::always_inline]] inline T ch_nonlinear_3d(const T& phi, const T& trq2, double m, double a, double b, double chi) {
    return m * (b * phi * phi * phi + a * phi - chi * trq2);
}

// Transform buffers and the per-mode factors of one grid, reused from step
// to step; the factors are rebuilt only when dx, dt, m_l or kappa_ch change.
// A step allocates nothing after the first.
//
// A step is: N formed from phi and Q, phi and N transformed (one per
// thread), the ETD update over the rows of modes, and phi transformed back.
// A model step that runs other work beside these calls the passes itself,
// and may carry phi's spectrum from one step to the next instead of
// transforming phi again.
class CahnHilliardWorkspace3D {
public:
    explicit CahnHilliardWorkspace3D(const Grid3D& extents);

    bool fits(const ScalarField3D& phi) const { return extents_.same_extents(phi.grid()); }

    // The new phi into `out` (which may be phi itself); grid and spacing are
    // phi's. phi must be on this workspace's extents and q on phi's: anything
    // else is an internal fault. Forgets a carried spectrum.
    void step(const ScalarField3D& phi, const QField3D& q, const ActiveNematicParams3D& p, double dt,
              ScalarField3D& out);

    // Per mode of the half spectrum: -k^2, E and the factor of R.
    struct EtdFactors {
        std::vector<double> minus_k2, e, phi1;
    };
    const EtdFactors& factors(double dx, double dt, double m, double kappa);

    // The passes of a step of a non-empty phi on this workspace's extents,
    // carrying phi's spectrum. The caller writes N into nonlinear(), one
    // value per vertex (ch_nonlinear_3d), and transforms it; phi's own
    // transform is needed only when no spectrum is carried: one whose phi
    // is the one the last inverse_carried made (as within a run; equal to
    // the transform of phi up to the rounding of the round trip).
    double* nonlinear() { return nonlinear_.data(); }
    void forward_nonlinear() noexcept;
    bool carries_spectrum() const { return carried_; }
    void forward_phi(const ScalarField3D& phi) noexcept;
    std::size_t mode_rows() const { return static_cast<std::size_t>(extents_.nx() * extents_.ny()); }
    std::size_t spectrum_cols() const { return fft_.spectrum_cols(); }
    // The ETD update of the modes of rows [begin, end), kept as the carried
    // spectrum and copied for the inverse.
    void etd_rows_carried(const EtdFactors& f, std::size_t begin, std::size_t end) noexcept;
    // The new phi (over N) into `out`, which has phi's grid; the spectrum
    // stays carried.
    void inverse_carried(ScalarField3D& out) noexcept;

    // Time of one transform on one core, for the parallel loop.
    double transform_ns() const { return spectral::real_fft_ns(fft_.real_size()); }

private:
    void build_factors(EtdFactors& f, double dx, double dt, double m, double kappa) const;

    Grid3D extents_;
    spectral::RealFft<3> fft_;
    spectral::FftBuffer<double> phi_, nonlinear_;
    // phi's spectrum (carried from step to step when carried_), N's.
    spectral::FftBuffer<std::complex<double>> phi_hat_, nonlinear_hat_;
    bool carried_ = false;
    spectral::CoefficientCache<spectral::BitKey<double, double, double, double>, EtdFactors> factors_;
};

ScalarField3D ch_step_etd_3d(const ScalarField3D& phi, const QField3D& q, const ActiveNematicParams3D& p, double dt);

}  // namespace kestrin
