// The confined run's step: nothing allocated once it runs, and a run-away
// stops with the state in place.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "alloc_counter.hpp"
#include "confined/confined_run.hpp"
#include "mesh/epitrochoid.hpp"

namespace kestrin {
using namespace kestrin::dec;
using namespace kestrin::confined;
using namespace kestrin::mesh;
namespace {

ConfinedMesh2 small_nephroid() {
    MeshParams p;
    p.h_bulk = 1.0;
    p.h_min = 0.3;
    p.smooth_passes = 2;
    auto m = confined_mesh(std::make_shared<const Epitrochoid>(2.0, 0.8, 8.0), p);
    EXPECT_TRUE(m.has_value());
    return std::move(*m);
}

ConfinedRunOptions options(const char* wall, std::uint64_t picard) {
    ConfinedRunOptions o;
    o.active_length = 4.0;
    o.coherence_length = 1.0;
    o.resolution = 1;
    o.wall = wall;
    o.picard = picard;
    return o;
}

// Answers every poll with "go on".
struct GoOn final : RunMonitor {
    bool poll() override { return true; }
    bool non_finite(std::uint64_t, double) override { return true; }
};

TEST(ConfinedRun, StepsAllocateNothingAfterTheFirst) {
    const ConfinedMesh2 mesh = small_nephroid();
    GoOn go;
    for (const auto& [wall, picard, full] :
         {std::tuple{"noslip", 1, true}, {"freeslip", 2, true}, {"noslip", 1, false}}) {
        ConfinedRunOptions o = options(wall, static_cast<std::uint64_t>(picard));
        o.full_stress = full;
        auto run = ConfinedRun::create(mesh, o);
        ASSERT_TRUE(run.has_value()) << run.error().text;
        ASSERT_FALSE(run->step().has_value());
        testing::AllocationCounter count;
        // With a monitor too: the warm-start slot it keeps is sized once.
        for (int s = 2; s <= 11; ++s) ASSERT_FALSE(run->step(s % 2 ? &go : nullptr).has_value());
        EXPECT_EQ(count.count(), 0) << wall << " picard " << picard << " full_stress " << full;
        EXPECT_EQ(run->n_steps(), 11u);
    }
}

TEST(ConfinedRun, RunAwayKeepsTheStateAndRefusesUntilReset) {
    const ConfinedMesh2 mesh = small_nephroid();
    ConfinedRunOptions o = options("noslip", 1);
    o.dt = 1e308;
    auto run = ConfinedRun::create(mesh, o);
    ASSERT_TRUE(run.has_value());
    const auto n = static_cast<Eigen::Index>(run->n());
    run->set_q(Eigen::VectorXd::Constant(n, 0.1), Eigen::VectorXd::Constant(n, 0.1));
    const auto failure = run->step();
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("S reached inf"), std::string::npos) << *failure;
    EXPECT_EQ(run->n_steps(), 1u);
    ASSERT_TRUE(run->refusal().has_value());
    run->reset(0);
    EXPECT_FALSE(run->refusal().has_value());
}

struct StopWhenAsked final : RunMonitor {
    int polls = 0;
    bool poll() override { return ++polls, false; }
    bool non_finite(std::uint64_t, double) override { return true; }
};

// A step stopped from inside (here in its 2^40 Picard iterations) is
// abandoned without a trace: the field, the flow, the step count and the
// warm starts stay as the last whole step left them.
TEST(ConfinedRun, AStoppedStepLeavesTheRunAsTheLastWholeStep) {
    const ConfinedMesh2 mesh = small_nephroid();
    for (const bool full : {true, false}) {
        ConfinedRunOptions o = options("noslip", std::uint64_t{1} << 40);
        o.full_stress = full;
        auto run = ConfinedRun::create(mesh, o);
        ASSERT_TRUE(run.has_value());
        run->velocity();  // a psi, and a filled warm-start slot
        const ConfinedRunState before = run->save_state();
        StopWhenAsked stop;
        EXPECT_FALSE(run->step(&stop).has_value());
        EXPECT_EQ(stop.polls, 1);
        const ConfinedRunState after = run->save_state();
        EXPECT_EQ(after.n_steps, 0u);
        EXPECT_EQ(after.q.q1, before.q.q1);
        EXPECT_EQ(after.q.q2, before.q.q2);
        EXPECT_EQ(after.psi, before.psi);
        EXPECT_EQ(after.velocity, before.velocity);
        EXPECT_EQ(after.stokes_caches, before.stokes_caches) << "full_stress " << full;
        EXPECT_FALSE(run->refusal().has_value());
    }
}

// A dt so large that the implicit Frank solve cannot be carried out leaves
// a field that looks tame (or does not move at all): the run-away test
// catches it at the first step, with its cause.
TEST(ConfinedRun, AnImplicitSolveThatFailsIsARunAway) {
    const ConfinedMesh2 mesh = small_nephroid();
    // 1e300: p.Ap underflows (a breakdown); 1e305: K dt / gamma overflows.
    for (const double dt : {1e300, 1e305}) {
        ConfinedRunOptions o = options("noslip", 1);
        o.dt = dt;
        auto run = ConfinedRun::create(mesh, o);
        ASSERT_TRUE(run.has_value());
        const auto failure = run->step();
        ASSERT_TRUE(failure.has_value()) << dt;
        EXPECT_EQ(failure->rfind("the run went unstable at step 1 (t = ", 0), 0u) << *failure;
        EXPECT_NE(failure->find("): the implicit Frank solve failed (dt is too large for it to be solved); S reached"),
                  std::string::npos)
            << *failure;
        EXPECT_TRUE(run->refusal().has_value());
        double change = 0.0;
        run->reset(0);
        EXPECT_TRUE(run->relax_step(change).has_value()) << dt;
    }
}

}  // namespace
}  // namespace kestrin
