#pragma once
// The passes over the rows of the BECH model's 3D step, on the order tensor
// stored component by component (five arrays of one value per vertex), which
// the step keeps beside the state's interleaved field: the vertices of a row
// then lie side by side in each array, so a pass takes a vector of them at
// a time with plain loads.
//
// The sweep: the Euler step of Q in a given flow, fused with what the step
// does next with the new tensor,
//
//   Q' = Q + dt (gamma_r H + (S - (u . grad) Q)) [+ sqrt(dt) amp xi],
//   N  = M (b phi^3 + a phi - chi Tr Q'^2),
//
// with H and S as in beris_edwards3d.hpp (per-vertex formulas in
// beris_edwards3d_point.hpp) and N the nonlinear part of the Cahn-Hilliard
// step of phi from the new tensor (cahn_hilliard3d.hpp). It writes Q' in
// both layouts and copies the flow, given one array per component, into the
// interleaved layout of the state: one pass reads Q, the flow and phi once
// and writes each output once, where field-wide passes (right-hand side,
// Euler update, noise, the Cahn-Hilliard nonlinear part, the flow's
// interleaving) each moved whole fields through memory.
//
// The noise xi of vertex k is the k-th draw of five normals
// (LangevinNoise::fill5) of the step's generator, as add_step_noise_3d draws
// them: a band of rows starts its own copy of the generator that many draws
// on. Every value is computed from inputs no band writes, and vector lanes
// round as scalars do, so any split of the rows over threads and any
// instruction set give the same bits.
#include <array>
#include <cstddef>

#include "core/fields3d.hpp"
#include "core/noise.hpp"
#include "core/params3d.hpp"
#include "fd/kernels/beris_edwards3d_point.hpp"

namespace kestrin::fd {

// The coefficients of one step at time t on a grid of spacing dx.
struct BechUpdateCoeffs3D {
    MolecularCoeffs3D molecular;
    FlowCoeffs3D flow;
    double gamma, dt, two_dx;
    double m, a, b, chi;  // the Cahn-Hilliard nonlinear part

    BechUpdateCoeffs3D(const ActiveNematicParams3D& p, double dx, double t)
        : molecular(p, dx, t),
          flow(p.lambda_),
          gamma(p.gamma_r),
          dt(p.dt),
          two_dx(2.0 * dx),
          m(p.m_l),
          a(p.a_ch),
          b(p.b_ch),
          chi(p.chi_ms) {}
};

struct BechSweep3D {
    std::array<const double*, 5> q;  // Q before the step, by component
    std::array<const double*, 3> u;  // the flow, by component
    const double* phi;               // phi before the step
    std::array<double*, 5> q_new;    // Q after the step, by component (not q)
    double* q_state;                 // Q after the step, interleaved
    double* u_state;                 // the flow, interleaved
    double* nonlinear;               // N of the new Q
    // The step's generator at its first draw, with sqrt(dt) amp; or null.
    const LangevinNoise* noise;
    double noise_amp;
};

// Rows [row_begin, row_end) (row r = i*ny + j, its nz vertices contiguous)
// of every output of the sweep, on a grid of q's extents and spacing. With
// noise, noise_row holds 5 nz values of the calling chunk's own (the
// normals of one row); it is not read otherwise.
void bech_sweep_rows(const BechSweep3D& f, const Grid3D& g, const BechUpdateCoeffs3D& c, std::size_t row_begin,
                     std::size_t row_end, double* noise_row) noexcept;

// Time of one vertex of the sweep on one core, for the parallel loop: about
// 12 ns with AVX-512 when the rows are in cache, 18 ns when they are not;
// the noise, when on, costs several times as much.
inline constexpr double kBechSweepNsPerVertex = 12.0;

// Force component a (0, 1, 2) of Q stored by component, -zeta sum_b d_b Q_ab
// (active_force_at), over the whole grid into f: the bits of
// StokesWorkspace3D::forward_force where 2 dx is a power of two.
void bech_force_component(const std::array<const double*, 5>& q, const Grid3D& g, double zeta, std::size_t a,
                          double* f) noexcept;

// Rows [row_begin, row_end) of an interleaved Q copied into five arrays.
void split_components_rows(const double* q, const std::array<double*, 5>& out, std::size_t nz, std::size_t row_begin,
                           std::size_t row_end) noexcept;

}  // namespace kestrin::fd
