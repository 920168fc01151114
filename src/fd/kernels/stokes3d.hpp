#pragma once
// Incompressible Stokes flow driven by the active stress of a 3D Q field on
// the periodic grid:
//
//   eta (-lap u) + grad p = f,   div u = 0,   f = div(-zeta Q),
//
// solved by Fourier projection. The force is taken by central differences in
// real space, and every derivative of the projection is the symbol of that
// same difference, k_a = sin(2 pi m_a / n_a) / dx, so the flow is
// divergence-free in the central-difference sense:
//
//   u(k) = (f(k) - k (k . f(k)) / k^2) / (eta k^2),   u = 0 where k^2 < 1e-14
//
// (the mean mode and every mode whose indices are each 0 or n_a/2). The
// transforms are unnormalised; the velocity is the inverse divided by N.
#include <complex>
#include <cstdint>

#include "core/fields3d.hpp"
#include "core/params3d.hpp"
#include "spectral/coefficient_cache.hpp"
#include "spectral/fft_buffer.hpp"
#include "spectral/real_fft.hpp"
#include "spectral/sine_wavenumbers.hpp"

namespace kestrin {

// Transform buffers of the solve for one grid, reused from step to step: a
// solve allocates nothing once the output has the grid's size. The symbols
// are kept until the spacing changes.
class StokesWorkspace3D {
public:
    explicit StokesWorkspace3D(const Grid3D& extents);

    bool fits(const QField3D& q) const { return extents_.same_extents(q.grid()); }

    // Flow of q (on this workspace's extents; spacing from q) into `out`,
    // which takes q's grid. Reads zeta_eff and eta only. A q on other
    // extents is an internal fault.
    void solve(const QField3D& q, const ActiveNematicParams3D& p, VelocityField3D& out);

private:
    void force(const QField3D& q, double zeta);
    void project(const SineWavenumberTables<3>& waves, double eta);

    Grid3D extents_;
    RealFft<3> fft_;
    CoefficientCache<BitKey<double>, SineWavenumberTables<3>> waves_;  // keyed on dx
    FftBuffer<double> real_[3];
    FftBuffer<std::complex<double>> spec_[3];
};

VelocityField3D stokes_solve_3d(const QField3D& q, const ActiveNematicParams3D& p);

}  // namespace kestrin
