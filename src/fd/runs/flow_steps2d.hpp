#pragma once
// Physics steps of the 2D models with flow: the hydrodynamic model (spectral
// Stokes flow plus forward-Euler Beris-Edwards) and the BECH model, which
// also carries the lipid fraction phi through the K0 map and a Cahn-Hilliard
// ETD1 step.
#include <optional>
#include <vector>

#include "core/fields2d.hpp"
#include "core/noise.hpp"
#include "core/params2d.hpp"
#include "core/runner.hpp"
#include "fd/kernels/cahn_hilliard2d.hpp"
#include "fd/kernels/k0_map2d.hpp"
#include "fd/kernels/stokes2d.hpp"
#include "fd/kernels/workspace_pool2d.hpp"
#include "fd/runs/sinks2d.hpp"
#include "fd/runs/step2d.hpp"

namespace kestrin::fd {

// Working storage of the flow steps on one grid: the Stokes workspace, the
// velocity, the right-hand side, a Gaussian pair per vertex and the lipid
// order of the BECH step. The steps lease it from a process-wide pool and
// give it back when they end, so that the next run on the grid finds its
// pages and coefficients in place; the steps allocate nothing.
class FlowWorkspace2D : public WorkspaceGrid2D {
public:
    FlowWorkspace2D(std::uint64_t nx, std::uint64_t ny);

    // u = Stokes velocity of q; then q <- q + h R(q, u) plus noise. With
    // q_hat (the half spectra of q1 and q2), the velocity is formed from
    // them (StokesWorkspace2D::solve_from_spectrum).
    void euler_step(QField2D& q, const ActiveNematicParams& p, LangevinNoise* noise,
                    const K0SpectralWorkspace2D* q_hat = nullptr);
    const VelocityField2D& velocity() const { return u_; }
    QField2D& q_lip() { return q_lip_; }

private:
    StokesWorkspace2D stokes_;
    VelocityField2D u_;
    std::vector<double> rhs_;
    std::vector<double> noise_;  // sized on the first step with noise
    QField2D q_lip_;
};

// Forward-Euler step of the hydrodynamic model:
//   u = stokes(q);  q <- q + h (Gamma_r H + co-rotation - (u.grad) q [+ strain]);  q += noise.
class Cartesian2DWet : public Cartesian2DStep {
public:
    using Cartesian2DStep::Cartesian2DStep;
    StepStats step(QField2D& q, double t);

private:
    LeasedWorkspace<FlowWorkspace2D> flow_;
};

// BECH step: the hydrodynamic step, then q_lip = K0 map of the updated q and
// phi <- ETD1(phi, q_lip, u) with the velocity of the start of the step.
// When the K0 map goes through FFTs and the stress is linear in q, the next
// step's Stokes solve starts from the K0 map's spectra of q instead of
// transforming the stresses again, and each Cahn-Hilliard step takes phi's
// spectrum from the one before (both equal up to rounding), unless the noise
// is keyed for exact continuation (Cartesian2DStep::key_noise).
class Cartesian2DBech : public Cartesian2DStep {
public:
    using Cartesian2DStep::Cartesian2DStep;
    StepStats step(BechState& s, double t);

private:
    LeasedWorkspace<FlowWorkspace2D> flow_;
    LeasedWorkspace<K0MapWorkspace2D> k0_;
    LeasedWorkspace<CahnHilliardWorkspace2D> ch_;
    // The K0 map's spectra of q from the previous step, when they describe
    // the q this step starts from; null otherwise.
    const K0SpectralWorkspace2D* q_hat_ = nullptr;
};

static_assert(PhysicsStep<Cartesian2DWet, QField2D>);
static_assert(PhysicsStep<Cartesian2DBech, BechState>);

}  // namespace kestrin::fd
