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

// Transform buffers and the per-mode factors of one grid, reused from step
// to step; the factors are rebuilt only when dx, dt, m_l or kappa_ch change.
// A step allocates nothing after the first.
class CahnHilliardWorkspace3D {
public:
    explicit CahnHilliardWorkspace3D(const Grid3D& extents);

    bool fits(const ScalarField3D& phi) const { return extents_.same_extents(phi.grid()); }

    // The new phi into `out` (which may be phi itself); grid and spacing are
    // phi's. phi must be on this workspace's extents and q on phi's: anything
    // else is an internal fault.
    void step(const ScalarField3D& phi, const QField3D& q, const ActiveNematicParams3D& p, double dt,
              ScalarField3D& out);

private:
    // Per mode of the half spectrum: -k^2, E and the factor of R.
    struct EtdFactors {
        std::vector<double> minus_k2, e, phi1;
    };
    void build_factors(EtdFactors& f, double dx, double dt, double m, double kappa) const;

    Grid3D extents_;
    RealFft<3> fft_;
    FftBuffer<double> phi_, nonlinear_;
    FftBuffer<std::complex<double>> phi_hat_, nonlinear_hat_;
    CoefficientCache<BitKey<double, double, double, double>, EtdFactors> factors_;
};

ScalarField3D ch_step_etd_3d(const ScalarField3D& phi, const QField3D& q, const ActiveNematicParams3D& p, double dt);

}  // namespace kestrin
