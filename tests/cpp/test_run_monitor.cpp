#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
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
    RunConfig::Cadence cadence = RunConfig::Cadence::include_initial;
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
    EXPECT_TRUE(
        SimulationRunner::run(RunConfig{c.n_steps, c.snap_every, 0.5, false, c.cadence}, s, physics, obs, &log));
    EXPECT_EQ(log.non_finite_steps, c.reported);
    for (std::size_t k = 0; k < log.times.size(); ++k) EXPECT_EQ(log.times[k], 0.5 * log.non_finite_steps[k]);
    EXPECT_EQ(physics.steps, c.n_steps);
}

INSTANTIATE_TEST_SUITE_P(Cadences, NonFiniteReport,
                         ::testing::Values(BlowCase{20, 5, 7, {10}}, BlowCase{20, 5, 5, {5}},
                                           BlowCase{7, 5, 6, {7}},  // off the cadence: at the end
                                           BlowCase{9, 0, 1, {9}},  // no snapshots: at the end
                                           BlowCase{9, 3, 0, {}},   // never blows up
                                           BlowCase{0, 0, 0, {}},
                                           // Only stepped states observed: the same checks from step k on.
                                           BlowCase{20, 5, 7, {10}, RunConfig::Cadence::skip_initial},
                                           BlowCase{7, 5, 6, {7}, RunConfig::Cadence::skip_initial}));

TEST(RunMonitor, NonFiniteInitialStateIsReportedAtStepZero) {
    Blowing s;
    s.v[0] = -std::numeric_limits<double>::infinity();
    BlowAt physics{0};
    Ignore obs;
    Log log;
    SimulationRunner::run(RunConfig{4, 2, 1.0, false}, s, physics, obs, &log);
    EXPECT_EQ(log.non_finite_steps, (std::vector<std::uint64_t>{0}));
}

// A cadence that skips the initial state checks it first at its first
// snapshot, or at the end when that comes earlier (n_steps = 0 included).
TEST(RunMonitor, NonFiniteInitialStateOnTheSteppedCadence) {
    struct Row {
        std::uint64_t n_steps, snap_every, reported;
    };
    for (const Row r : {Row{4, 2, 2}, Row{4, 0, 4}, Row{3, 5, 3}, Row{0, 2, 0}, Row{0, 0, 0}}) {
        Blowing s;
        s.v[1] = std::numeric_limits<double>::quiet_NaN();
        BlowAt physics{0};
        Ignore obs;
        Log log;
        SimulationRunner::run(RunConfig{r.n_steps, r.snap_every, 1.0, false, RunConfig::Cadence::skip_initial}, s,
                              physics, obs, &log);
        EXPECT_EQ(log.non_finite_steps, (std::vector<std::uint64_t>{r.reported})) << r.n_steps << "/" << r.snap_every;
    }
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

// Polls come between steps only: a run whose last step outlasts the poll
// interval ends complete, whichever the cadence, and a pending interrupt is
// left to the caller.
TEST(RunMonitor, NoPollAfterTheLastStep) {
    struct Slow {
        int steps = 0;
        StepStats step(Blowing&, double) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            ++steps;
            return {};
        }
    };
    struct Refuse : Log {
        bool poll() override {
            ++polls;
            return false;
        }
    };
    for (const auto cadence : {RunConfig::Cadence::include_initial, RunConfig::Cadence::skip_initial}) {
        Blowing s;
        Slow physics;
        Ignore obs;
        Refuse log;
        EXPECT_TRUE(SimulationRunner::run(RunConfig{1, 1, 1.0, false, cadence}, s, physics, obs, &log));
        EXPECT_EQ(physics.steps, 1);
        EXPECT_EQ(log.polls, 0);
    }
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
