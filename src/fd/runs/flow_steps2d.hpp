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
#include "fd/runs/sinks2d.hpp"
#include "fd/runs/step2d.hpp"

namespace kestrin {


// Working storage of one flow step, sized on the first step of a grid and
// reused afterwards, so that steps allocate nothing.
class FlowStepBuffers {
public:
    // u = Stokes velocity of q; then q <- q + h R(q, u) plus noise. With
    // q_hat (the half spectra of q1 and q2), the velocity is formed from
    // them (StokesWorkspace2D::solve_from_spectrum).
    void euler_step(QField2D& q, const ActiveNematicParams& p, LangevinNoise* noise,
                    const K0SpectralWorkspace2D* q_hat = nullptr);
    const VelocityField2D& velocity() const { return u_; }

private:
    void prepare(const QField2D& q);

    std::optional<StokesWorkspace2D> stokes_;
    VelocityField2D u_;
    std::vector<double> rhs_;
    std::vector<double> noise_;
};

// Forward-Euler step of the hydrodynamic model:
//   u = stokes(q);  q <- q + h (Gamma_r H + co-rotation - (u.grad) q [+ strain]);  q += noise.
class Cartesian2DWet : public Cartesian2DStep {
public:
    using Cartesian2DStep::Cartesian2DStep;
    StepStats step(QField2D& q, double t);

private:
    FlowStepBuffers buf_;
};

// BECH step: the hydrodynamic step, then q_lip = K0 map of the updated q and
// phi <- ETD1(phi, q_lip, u) with the velocity of the start of the step.
// When the K0 map goes through FFTs and the stress is linear in q, the next
// step's Stokes solve starts from the K0 map's spectra of q instead of
// transforming the stresses again (equal up to rounding).
class Cartesian2DBech : public Cartesian2DStep {
public:
    using Cartesian2DStep::Cartesian2DStep;
    StepStats step(BechState& s, double t);

private:
    FlowStepBuffers buf_;
    std::optional<K0MapWorkspace2D> k0_;
    std::optional<CahnHilliardWorkspace2D> ch_;
    QField2D q_lip_;
    // The K0 map's spectra of q from the previous step, when they describe
    // the q this step starts from; null otherwise.
    const K0SpectralWorkspace2D* q_hat_ = nullptr;
};

static_assert(PhysicsStep<Cartesian2DWet, QField2D>);
static_assert(PhysicsStep<Cartesian2DBech, BechState>);

}  // namespace kestrin
