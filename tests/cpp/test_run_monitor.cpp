#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "core/runner.hpp"

using namespace kestrin;

namespace {

// A state that turns NaN at a chosen step.
struct Blowing {
    std::vector<double> v{0.0, 0.0};
};
bool state_is_finite(const Blowing& s) { return all_finite(s.v); }

struct BlowAt {
    std::uint64_t at;
    std::uint64_t steps = 0;
    StepStats step(Blowing& s, double) {
        if (++steps == at) s.v[1] = std::numeric_limits<double>::quiet_NaN();
        return {};
    }
};

struct Ignore {
    void observe(std::uint64_t, const Blowing&, const StepStats&, double) {}
};

struct Log : RunMonitor {
    std::vector<std::uint64_t> non_finite_steps;
    std::vector<double> times;
    bool keep_going = true;
    int polls = 0;
    bool poll() override {
        ++polls;
        return true;
    }
    bool non_finite(std::uint64_t step, double t) override {
        non_finite_steps.push_back(step);
        times.push_back(t);
        return keep_going;
    }
};

struct BlowCase {
    std::uint64_t n_steps, snap_every, blow_at;
    std::vector<std::uint64_t> reported;
};

class NonFiniteReport : public ::testing::TestWithParam<BlowCase> {};

}  // namespace

// Checked at each observation and after the last step, reported once.
TEST_P(NonFiniteReport, FirstCheckThatSeesItReportsItOnce) {
    const BlowCase c = GetParam();
    Blowing s;
    BlowAt physics{c.blow_at};
    Ignore obs;
    Log log;
    EXPECT_TRUE(SimulationRunner::run(RunConfig{c.n_steps, c.snap_every, 0.5, false}, s, physics, obs, &log));
    EXPECT_EQ(log.non_finite_steps, c.reported);
    for (std::size_t k = 0; k < log.times.size(); ++k) EXPECT_EQ(log.times[k], 0.5 * log.non_finite_steps[k]);
    EXPECT_EQ(physics.steps, c.n_steps);
}

INSTANTIATE_TEST_SUITE_P(Cadences, NonFiniteReport,
                         ::testing::Values(BlowCase{20, 5, 7, {10}}, BlowCase{20, 5, 5, {5}},
                                           BlowCase{7, 5, 6, {7}},  // off the cadence: at the end
                                           BlowCase{9, 0, 1, {9}},  // no snapshots: at the end
                                           BlowCase{9, 3, 0, {}},   // never blows up
                                           BlowCase{0, 0, 0, {}}));

TEST(RunMonitor, NonFiniteInitialStateIsReportedAtStepZero) {
    Blowing s;
    s.v[0] = -std::numeric_limits<double>::infinity();
    BlowAt physics{0};
    Ignore obs;
    Log log;
    SimulationRunner::run(RunConfig{4, 2, 1.0, false}, s, physics, obs, &log);
    EXPECT_EQ(log.non_finite_steps, (std::vector<std::uint64_t>{0}));
}

TEST(RunMonitor, ACallbackReturningFalseStopsTheRun) {
    Blowing s;
    BlowAt physics{3};
    Ignore obs;
    Log log;
    log.keep_going = false;
    EXPECT_FALSE(SimulationRunner::run(RunConfig{100, 4, 1.0, false}, s, physics, obs, &log));
    EXPECT_EQ(physics.steps, 4u);  // stopped at the snapshot that saw it
}

TEST(RunMonitor, WithoutAMonitorTheLoopIsThePlainOne) {
    Blowing s;
    BlowAt physics{1};
    Ignore obs;
    EXPECT_TRUE(SimulationRunner::run(RunConfig{5, 1, 1.0, false}, s, physics, obs, nullptr));
    EXPECT_EQ(physics.steps, 5u);
}

TEST(RunMonitor, AllFinite) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(all_finite(std::vector<double>{}));
    EXPECT_TRUE(all_finite(std::vector<double>{0.0, -0.0, 1e308, -1e308, 5e-324}));
    EXPECT_FALSE(all_finite(std::vector<double>{1.0, nan}));
    EXPECT_FALSE(all_finite(std::vector<double>{inf, 1.0}));
    EXPECT_FALSE(all_finite(std::vector<double>{1.0, -inf, 2.0}));
}

// Polls come about every interval of wall time, however cheap the steps,
// while the clock is read only now and then.
TEST(PollPacer, DueAboutEveryIntervalOfWork) {
    using namespace std::chrono;
    PollPacer pacer(milliseconds(20));
    const auto start = steady_clock::now();
    std::uint64_t calls = 0;
    int due = 0;
    while (steady_clock::now() - start < milliseconds(200)) {
        for (int k = 0; k < 1000; ++k, ++calls) due += pacer.due();
    }
    EXPECT_GE(due, 5);
    EXPECT_LE(due, 11);
    EXPECT_GT(calls, 10000u);
}
