/*
 * Tests the order in which SimulationRunner::run steps and observes, and how run_model_2d handles
 * the floating-point control state. Counter makes the int state equal to the number of steps taken
 * and passes the time it receives. Recorder logs each observation's step, time, state and mean, so
 * every parameterised Case can check which steps are seen and that each one is seen before the
 * next step. The last test records MXCSR inside a step that throws and compares it afterwards.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <immintrin.h>

#include "core/flush_subnormals.hpp"
#include "core/runner.hpp"
#include "fd/runs/run_driver2d.hpp"

using namespace kestrin;
using namespace kestrin::fd;

namespace {

struct Counter {
    std::vector<double> step_times;
    // t is the time after this step: step k+1 gets (k+1)·dt.
    StepStats step(int& state, double t) {
        step_times.push_back(t);
        ++state;
        // A mean is present after every step, so only the initial observation sees an empty one.
        return StepStats::with_mean_s(state);
    }
};

struct Recorder {
    std::vector<std::uint64_t> steps;
    std::vector<double> times;
    std::vector<int> states;
    // mean_s() is optional; it is empty for the observation made before any step.
    std::vector<std::optional<double>> last;
    void observe(std::uint64_t i, const int& s, const StepStats& st, double t) {
        steps.push_back(i);
        times.push_back(t);
        states.push_back(s);
        last.push_back(st.mean_s());
    }
};

constexpr auto kInitial = RunConfig::Cadence::include_initial;
constexpr auto kStepped = RunConfig::Cadence::skip_initial;

// observed lists the exact step indices the observer must receive, in order.
struct Case {
    std::uint64_t n_steps, snap_every;
    bool final_snapshot;
    RunConfig::Cadence cadence;
    std::vector<std::uint64_t> observed;
};

class RunnerCadence : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(RunnerCadence, ObservesOnTheCadenceAndStepsEveryTime) {
    const Case c = GetParam();
    const double dt = 0.25;
    int state = 0;
    Counter physics;
    Recorder obs;
    SimulationRunner::run(RunConfig{c.n_steps, c.snap_every, dt, c.final_snapshot, c.cadence}, state, physics, obs);
    EXPECT_EQ(obs.steps, c.observed);
    // ASSERT stops the test here so that the indexing below cannot run past the vector.
    ASSERT_EQ(physics.step_times.size(), c.n_steps);
    // With dt = 0.25 the products are exact in binary, so == is sound; for example, the third step
    // (k = 2) gets 0.75.
    for (std::uint64_t k = 0; k < c.n_steps; ++k) EXPECT_EQ(physics.step_times[k], (k + 1) * dt);
    for (std::size_t k = 0; k < obs.steps.size(); ++k) {
        EXPECT_EQ(obs.times[k], obs.steps[k] * dt);
        // The state equals the step count at that moment, which shows the observation came before
        // the next step.
        EXPECT_EQ(obs.states[k], static_cast<int>(obs.steps[k]));  // observed before the next step
        // Before the first step the diagnostics are empty.
        EXPECT_EQ(obs.last[k].has_value(), obs.steps[k] > 0);
    }
}

// With include_initial, step 0 is always seen, even for n_steps = 0. A final snapshot adds n_steps
// only when it is off the cadence: {7,5,true} gives 0,5,7. With snap_every = 0 nothing is seen but
// that final one. With skip_initial, {3,5} sees nothing.
INSTANTIATE_TEST_SUITE_P(Cadences, RunnerCadence,
                         ::testing::Values(Case{10, 5, false, kInitial, {0, 5, 10}},
                                           Case{7, 5, false, kInitial, {0, 5}}, Case{7, 5, true, kInitial, {0, 5, 7}},
                                           Case{4, 0, false, kInitial, {}}, Case{4, 0, true, kInitial, {4}},
                                           Case{0, 3, false, kInitial, {0}}, Case{3, 5, false, kInitial, {0}},
                                           // The cadence of the 3D runs: only states a step made.
                                           Case{10, 5, false, kStepped, {5, 10}},
                                           Case{10, 3, false, kStepped, {3, 6, 9}}, Case{1, 1, false, kStepped, {1}},
                                           Case{7, 5, true, kStepped, {5, 7}}, Case{4, 0, false, kStepped, {}},
                                           Case{4, 0, true, kStepped, {4}}, Case{0, 3, false, kStepped, {}},
                                           Case{3, 5, false, kStepped, {}}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             const Case& c = info.param;
                             // For example, Case{7,5,true,kStepped} is named
                             // "n7_every5_final_stepped"; gtest needs these names to be distinct
                             // identifiers.
                             std::string name = "n";
                             name += std::to_string(c.n_steps);
                             name += "_every";
                             name += std::to_string(c.snap_every);
                             if (c.final_snapshot) name += "_final";
                             if (c.cadence == kStepped) name += "_stepped";
                             return name;
                         });

namespace {

// A step that sees the floating-point state of the run and fails at step 3.
// A state that counts its steps; always finite.
struct StepCount {
    int steps = 0;
};
// Returns true for any count, so the state is never non-finite.
bool state_is_finite(const StepCount&) { return true; }

struct FailingStep {
    // It is static so the test can read it after the run has finished with the step object.
    static inline std::uint32_t seen_flags = 0;
    FailingStep(const ActiveNematicParams&, const LangevinNoise&) {}
    StepStats step(StepCount& state, double) {
        // The control register is masked to the flush bits as seen inside a step.
        seen_flags = _mm_getcsr() & FlushSubnormals::kBits;
        // The third step throws, so the run ends with state.steps at 3.
        if (++state.steps == 3) throw std::runtime_error("step failed");
        return {};
    }
};

// Observes nothing and yields 0 from take().
struct NoSink {
    explicit NoSink(const ActiveNematicParams&) {}
    static constexpr bool reads_step_mean = false;
    void observe(std::uint64_t, const StepCount&, const StepStats&, double) {}
    int take() { return 0; }
};

}  // namespace

// The run flushes subnormals while it steps and gives the caller its own
// floating-point state back, also when a step throws.
TEST(RunModel2D, FlushesSubnormalsOnlyWhileStepping) {
    // The caller's full MXCSR, which must be back unchanged after the throw.
    const std::uint32_t before = _mm_getcsr();
    StepCount state;
    auto run = [&] { run_model_2d<FailingStep, NoSink>(state, ActiveNematicParams::default_test(), 10, 0); };
    EXPECT_THROW(run(), std::runtime_error);
    EXPECT_EQ(state.steps, 3);
    // During a step every flush bit is set.
    EXPECT_EQ(FailingStep::seen_flags, FlushSubnormals::kBits);
    EXPECT_EQ(_mm_getcsr(), before);
}
