#pragma once
// The dry 2D model (no flow): classical fourth-order Runge-Kutta of
// dQ/dt = Gamma_r H followed by additive Langevin noise.
#include <cstdint>
#include <vector>

#include "core/fields2d.hpp"
#include "core/runner.hpp"
#include "fd/runs/step2d.hpp"

namespace kestrin::fd {

class Cartesian2DDry : public Cartesian2DStep {
public:
    using Cartesian2DStep::Cartesian2DStep;

    // Allocates the working storage (a few dozen rows per band, and on grids
    // split into two bands one value per vertex for the second band's mean
    // order parameter terms) for stepping fields of q's size, so that the
    // steps allocate nothing.
    void reserve(const QField2D& q);

    // One step of length params.dt on q's own grid (its nx, ny and dx):
    //   k1 = F(q), k2 = F(q + (h/2) k1), k3 = F(q + (h/2) k2), k4 = F(q + h k3),
    //   q <- q + (h/6) (((k1 + 2 k2) + 2 k3) + k4),  F = Gamma_r H,
    // then, with noise, q += N(0, noise_amp^2 h) independently per component.
    // The result is bit for bit that of molecular_field, scale and add
    // composed in this order. Returns the mean order parameter of the new q;
    // `t` is not used. Allocates only when q is larger than reserved.
    //
    // A grid large enough to pay for a second thread is stepped as two
    // bands of rows, on two threads when the parallel loop has two; the
    // result, the noise included, is the same to the bit for any number of
    // threads.
    StepStats step(QField2D& q, double t);

    // report_mean(false) (see Cartesian2DStep): the steps return no
    // statistics and the two bands of rows run independently, each on half
    // the grid.

private:
    // Row buffers of the pipelined Runge-Kutta sweep for each of two bands
    // (stage arguments, accumulated slopes, saved original rows, one row of
    // noise and one of |q|^2 for the mean order parameter), and the terms
    // 2 |q| of the second band's vertices.
    std::vector<double> rows_;
    std::vector<double> terms_;
};

static_assert(PhysicsStep<Cartesian2DDry, QField2D>);

}  // namespace kestrin::fd
