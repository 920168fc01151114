#pragma once
// Incompressible Stokes flow driven by the stresses of a 2D Q field on the
// periodic grid, solved spectrally through the stream function:
//
//   eta lap^2 psi = curl(div sigma + f),   u = (d psi/dy, -d psi/dx).
//
// sigma is the active stress -zeta Q (zeta per vertex from zeta_field when
// the record has one, else zeta_eff); with backflow it also carries the
// elastic stress -lambda (S/2) H, the antisymmetric stress H Q - Q H and the
// distortion force f = -(grad Q) : H, H the molecular field. In Fourier
// space the curl of the force density is
//   cf = 2 kx ky sxx + (ky^2 - kx^2) sxy [+ i kx fy - i ky fx + k^2 a],
// psi = cf / (k^4 eta), u = (i ky psi, -i kx psi). The mean mode
// (k^2 < 1e-14) carries no flow. Wavenumbers give the Nyquist index the
// positive frequency, and the velocity is the real part of the inverse
// transform divided by nx*ny.
#include <complex>
#include <cstdint>
#include <vector>

#include "core/fields2d.hpp"
#include "core/params2d.hpp"
#include "fd/kernels/workspace_grid2d.hpp"
#include "spectral/coefficient_cache.hpp"
#include "spectral/real_fft.hpp"
#include "spectral/wavenumbers.hpp"

namespace kestrin {

// Spectral buffers of the Stokes solve for one grid, reused from step to
// step: after the first solve (the first with backflow, for the backflow
// buffers) a solve allocates nothing. The wavenumber tables are kept until
// the spacing changes.
class StokesWorkspace2D : public WorkspaceGrid2D {
public:
    StokesWorkspace2D(std::uint64_t nx, std::uint64_t ny);

    // Velocity of q (on this workspace's grid) into `out`, which takes q's
    // nx, ny and dx. A q on another grid, or a zeta_field whose length is
    // not q's vertex count, is an internal fault.
    void solve(const QField2D& q, const ActiveNematicParams& p, VelocityField2D& out);

    // Whether the stress is a uniform multiple of q (no backflow, no
    // zeta_field), so that its spectrum follows from that of q.
    static bool stress_is_linear(const ActiveNematicParams& p) { return !p.backflow && !p.zeta_field; }

    // solve() given the half spectra of q1 and q2 (from an earlier transform
    // of this q), when stress_is_linear(p): the stress spectra are
    // -zeta_eff times them, which saves the two forward transforms and
    // equals solve() up to rounding (the transform of -zeta q1 against -zeta
    // times the transform of q1).
    void solve_from_spectrum(const QField2D& q, const ActiveNematicParams& p, const std::complex<double>* q1_hat,
                             const std::complex<double>* q2_hat, VelocityField2D& out);

private:
    void stresses(const QField2D& q, const ActiveNematicParams& p);
    // The spectrum of velocity component c (0: ux, 1: uy) into vel_[c].
    template <bool Backflow>
    void velocity_modes(const spectral::WavenumberTables<2>& waves, double eta, int c);
    // From the stress spectra on: velocity modes, inverse transforms, output.
    void finish(const QField2D& q, const ActiveNematicParams& p, VelocityField2D& out);

    spectral::RealFft2D fft_;
    spectral::CoefficientCache<spectral::BitKey<double>, spectral::WavenumberTables<2>> wavenumbers_;  // keyed on dx
    std::vector<double> h_;  // molecular field (backflow)
    // Real-space stress and force components, in the order sxx, sxy, a, fx,
    // fy (the last three only with backflow), and their spectra. The
    // velocity components have spectra of their own (each is made, and
    // transformed back, by its own thread from all the stress spectra), and
    // come back through the first two real arrays.
    spectral::FftBuffer<double> real_[5];
    spectral::FftBuffer<std::complex<double>> spec_[5];
    spectral::FftBuffer<std::complex<double>> vel_[2];
};

VelocityField2D stokes_solve(const QField2D& q, const ActiveNematicParams& p);

}  // namespace kestrin
