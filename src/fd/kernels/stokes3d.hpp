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
//
// A solve is three passes: each force component formed and transformed (one
// component per thread), the projection over the rows of modes, and each
// velocity component transformed back (one per thread). A step that runs
// other work beside a solve calls the passes itself; every pass gives the
// same bits whichever thread runs it.
class StokesWorkspace3D {
public:
    explicit StokesWorkspace3D(const Grid3D& extents);

    bool fits(const QField3D& q) const { return extents_.same_extents(q.grid()); }

    // Flow of q (on this workspace's extents; spacing from q) into `out`,
    // which takes q's grid. Reads zeta_eff and eta only. A q on other
    // extents is an internal fault.
    void solve(const QField3D& q, const ActiveNematicParams3D& p, VelocityField3D& out);

    // The passes of a solve of a non-empty q on this workspace's extents.
    // Force component a (0, 1, 2) of q, formed into component(a) and
    // transformed; a caller that forms the force itself (active_force_at on
    // every vertex) calls forward_component.
    void forward_force(const QField3D& q, double zeta, std::size_t a) noexcept;
    double* component(std::size_t a) { return real_[a].data(); }
    void forward_component(std::size_t a) noexcept;
    // The symbols for q's spacing, for project_rows.
    const spectral::SineWavenumberTables<3>& waves(double dx);
    // Rows of modes: nx * ny, each of spectrum_cols() modes.
    std::size_t mode_rows() const { return static_cast<std::size_t>(extents_.nx() * extents_.ny()); }
    std::size_t spectrum_cols() const { return fft_.spectrum_cols(); }
    // The force modes of rows [begin, end) replaced by the velocity modes.
    void project_rows(const spectral::SineWavenumberTables<3>& waves, double eta, std::size_t begin,
                      std::size_t end) noexcept;
    // Velocity component a back in real space (over N), read by velocity(a)
    // until the next solve.
    void inverse_velocity(std::size_t a) noexcept;
    const double* velocity(std::size_t a) const { return real_[a].data(); }

    // Time of one component's forward pass on one core, for the parallel
    // loop: the transform and the force's stencil (about 3 ns a vertex).
    double component_ns() const;

private:
    Grid3D extents_;
    spectral::RealFft<3> fft_;
    spectral::CoefficientCache<spectral::BitKey<double>, spectral::SineWavenumberTables<3>> waves_;  // keyed on dx
    spectral::FftBuffer<double> real_[3];
    spectral::FftBuffer<std::complex<double>> spec_[3];
};

// f_a at one vertex, -zeta (d_x Q_a1 + d_y Q_a2 + d_z Q_a3), from the three
// differences Q_ab(+b) - Q_ab(-b) of row a of Q; over_two_dx divides by
// 2 dx (DivideBy, or MultiplyByReciprocal where that is exact: the same
// bits). T is double or a vector of doubles whose lanes are vertices.
template <class T, class OverTwoDx>
[[gnu::always_inline]] inline T active_force_at(double zeta, const T& diff_x, const T& diff_y, const T& diff_z,
                                                OverTwoDx over_two_dx) {
    return -zeta * (over_two_dx(diff_x) + over_two_dx(diff_y) + over_two_dx(diff_z));
}

VelocityField3D stokes_solve_3d(const QField3D& q, const ActiveNematicParams3D& p);

}  // namespace kestrin
