#pragma once
// The 3D physics steps. Each holds its copy of the parameter record, a step
// counter (the time of a step is counter * dt, read before the step) and the
// working storage that lets a step allocate nothing after the first.
//
// advance() is the step the run drivers take in the shared loop; step() is
// the same plus the mean order parameter of the new state, the runner's
// per-step diagnostics (an eigen-decomposition per vertex, far dearer than
// the step itself), which no 3D snapshot reads.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/fields3d.hpp"
#include "core/params3d.hpp"
#include "core/runner.hpp"
#include "fd/kernels/cahn_hilliard3d.hpp"
#include "fd/kernels/stokes3d.hpp"

namespace kestrin::fd {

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
    // `first_step`: the counter's start, for a run that continues another.
    explicit Cartesian3DDry(const ActiveNematicParams3D& p, std::uint64_t first_step = 0)
        : params_(p), counter_(first_step) {}

    void advance(QField3D& q);
    StepStats step(QField3D& q, double /*t: the step keeps its own time*/) {
        advance(q);
        return StepStats::with_mean_s(q.mean_s());
    }
    std::uint64_t counter() const { return counter_; }

private:
    ActiveNematicParams3D params_;
    std::uint64_t counter_;
    QField3D spare_;  // the new field is written here, then swapped in
};

struct BechState3D {
    QField3D q;
    ScalarField3D phi;
    VelocityField3D u;  // the flow of the last step
};

// What a monitored run checks: Q and phi. The flow is made from them.
inline bool state_is_finite(const BechState3D& s) { return state_is_finite(s.q) && state_is_finite(s.phi); }

// The BECH model: flow from the Q before the step, Euler step of Q with
// advection and co-rotation, noise, Cahn-Hilliard step of phi from the new
// Q, and the flow stored in the state.
//
// A step is one sweep over the rows (the Euler step with its noise, the
// Cahn-Hilliard nonlinear part of the new Q and the state's copy of the
// flow: bech_update3d.hpp) between two rounds of transforms, one transform
// per thread. The step keeps Q also component by component, which the
// sweep reads a vector of vertices at a time, and writes the state's
// interleaved Q as it goes. Phi does not act back on Q, so the flow of the
// new Q, which the next step needs, is solved beside the Cahn-Hilliard
// step: four forward transforms (the three force components of the new Q
// and the Cahn-Hilliard nonlinear part), the projection and the ETD update
// over the rows of modes, and four inverse transforms (the flow and phi);
// the last step of a run solves a flow that no step uses. The next step
// takes that flow, Q by component and phi's spectrum instead of making them
// again: the state must be left as the step made it between two calls
// (read it, do not change it), as within a run. A state whose arrays are
// not the ones the last call wrote (another state, a first call) gets them
// made first. The carried spectrum of phi is the transform of the phi it
// stands for up to the rounding of the round trip, so results differ from
// transforming phi each step at rounding level only; they are the same on
// any thread count.
class Cartesian3DBech {
public:
    explicit Cartesian3DBech(const ActiveNematicParams3D& p, std::uint64_t first_step = 0)
        : params_(p), counter_(first_step) {}

    void advance(BechState3D& s);
    StepStats step(BechState3D& s, double /*t*/) {
        advance(s);
        return StepStats::with_mean_s(s.q.mean_s());
    }
    std::uint64_t counter() const { return counter_; }

private:
    // Q by component: comps_ and comps_new_.
    std::array<const double*, 5> components() const;
    std::array<double*, 5> new_components();
    // The transforms before a projection, one per chunk: the three force
    // components of comps_ (each formed by the thread that transforms it),
    // then N when with_n, then phi (the phi before the step) when with_phi.
    void forward_round(const BechState3D& s, bool with_n, bool with_phi);
    // The flow of the Q in comps_ alone, and phi's spectrum when with_phi.
    void solve_flow(const BechState3D& s, bool with_phi);
    // After the sweep: the Cahn-Hilliard step into s.phi and the flow of the
    // new Q, for the next step.
    void spectral_round(BechState3D& s, bool with_phi);

    ActiveNematicParams3D params_;
    std::uint64_t counter_;
    std::optional<StokesWorkspace3D> stokes_;
    std::optional<CahnHilliardWorkspace3D> ch_;
    // Q stored by component (component m of vertex k at m N + k), before
    // and after the sweep; the sweep writes the state's interleaved Q too.
    std::vector<double> comps_, comps_new_;
    std::vector<double> noise_rows_;  // one row of normals per chunk of the sweep
    // The arrays of the state the last call left: comps_ and the flow in
    // stokes_ belong to this Q, and ch_'s carried spectrum to this phi.
    const double* flow_of_ = nullptr;
    const double* spectrum_of_ = nullptr;
};

static_assert(PhysicsStep<Cartesian3DDry, QField3D>);
static_assert(PhysicsStep<Cartesian3DBech, BechState3D>);

}  // namespace kestrin::fd
