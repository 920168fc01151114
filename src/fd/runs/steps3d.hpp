#pragma once
// The 3D physics steps. Each holds its copy of the parameter record, a step
// counter (the time of a step is counter * dt, read before the step) and the
// working storage that lets a step allocate nothing after the first.
//
// advance() is the step the run drivers loop over; step() is the same plus
// the mean order parameter of the new state, for the generic runner (an
// eigen-decomposition per vertex, far dearer than the step itself).
#include <cstdint>
#include <optional>

#include "core/fields3d.hpp"
#include "core/params3d.hpp"
#include "core/runner.hpp"
#include "fd/kernels/cahn_hilliard3d.hpp"
#include "fd/kernels/stokes3d.hpp"

namespace kestrin {

// Noise streams: the seed of step n is n XOR the stream constant, so two runs
// draw the same noise at the same step and the two models different noise.
inline constexpr std::uint64_t kDryNoiseStream = 0xdeadbeefcafe1234ULL;
inline constexpr std::uint64_t kBechNoiseStream = 0xdeadbeefcafe5678ULL;

// Adds sqrt(dt) amp times five standard normals per vertex, in vertex order,
// from the generator of (step, stream). Nothing when amp <= 0 or q is empty.
void add_step_noise_3d(QField3D& q, double amp, double dt, std::uint64_t step, std::uint64_t stream);

// The dry model: the fused Euler update on q's own grid, then noise.
class Cartesian3DDry {
public:
    explicit Cartesian3DDry(const ActiveNematicParams3D& p) : params_(p) {}

    void advance(QField3D& q);
    StepStats step(QField3D& q, double /*t: the step keeps its own time*/) {
        advance(q);
        return StepStats::with_mean_s(q.mean_s());
    }
    std::uint64_t counter() const { return counter_; }

private:
    ActiveNematicParams3D params_;
    std::uint64_t counter_ = 0;
    QField3D spare_;  // the new field is written here, then swapped in
};

struct BechState3D {
    QField3D q;
    ScalarField3D phi;
    VelocityField3D u;  // the flow of the last step
};

// The BECH model: flow from the Q before the step, Euler step of Q with
// advection and co-rotation, noise, Cahn-Hilliard step of phi from the new
// Q, and the flow stored in the state.
class Cartesian3DBech {
public:
    explicit Cartesian3DBech(const ActiveNematicParams3D& p) : params_(p) {}

    void advance(BechState3D& s);
    StepStats step(BechState3D& s, double /*t*/) {
        advance(s);
        return StepStats::with_mean_s(s.q.mean_s());
    }
    std::uint64_t counter() const { return counter_; }

private:
    ActiveNematicParams3D params_;
    std::uint64_t counter_ = 0;
    std::optional<StokesWorkspace3D> stokes_;
    std::optional<CahnHilliardWorkspace3D> ch_;
    QField3D rhs_;
    VelocityField3D u_new_;
};

static_assert(PhysicsStep<Cartesian3DDry, QField3D>);
static_assert(PhysicsStep<Cartesian3DBech, BechState3D>);

}  // namespace kestrin
