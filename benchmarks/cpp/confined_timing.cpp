// Where a confined run's step spends its time, for the nephroid
// epitrochoid q = 2, d = 0.85, r = 60 (active length 8, coherence length 1,
// dt 1e-4, seed 1):
//
//     confined_timing H_BULK [H_BULK ...]
//
// For each size and both walls: the construction time, then, over 30 steps
// after 5 warm-up steps, ms per step split into the stress, the vorticity
// source, the two Poisson solves (with their iterations per step), the
// no-slip clamp, the velocity from psi, the psi Hessian fit, the
// Landau-de Gennes step and the rest (Courant number, run-away test).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "confined/confined_run.hpp"
#include "mesh/epitrochoid.hpp"

int main(int argc, char** argv) {
    using namespace kestrin;
    using namespace kestrin::dec;
    using namespace kestrin::confined;
    using namespace kestrin::mesh;
    using Clock = std::chrono::steady_clock;
    const CurveHandle curve = std::make_shared<const Epitrochoid>(2.0, 0.85, 60.0);
    for (int a = 1; a < argc; ++a) {
        MeshParams p;
        p.h_bulk = std::atof(argv[a]);
        const auto mesh = confined_mesh(curve, p);
        if (!mesh) return std::printf("refused: %s\n", mesh.error().text().c_str()), 1;
        for (const char* wall : {"noslip", "freeslip"}) {
            ConfinedRunOptions o;
            o.active_length = 8.0;
            o.coherence_length = 1.0;
            o.resolution = 1;
            o.seed = 1;
            o.wall = wall;
            const auto t0 = Clock::now();
            auto run = ConfinedRun::create(*mesh, o);
            const double build = std::chrono::duration<double>(Clock::now() - t0).count();
            if (!run) return std::printf("refused: %s\n", run.error().text.c_str()), 1;
            for (int s = 0; s < 5; ++s) run->step();
            run->reset_timings();
            constexpr int kSteps = 30;
            for (int s = 0; s < kSteps; ++s)
                if (auto failure = run->step()) return std::printf("%s\n", failure->c_str()), 1;
            const StepTimings& t = run->timings();
            const StokesTimings& f = run->stokes_timings();
            const double ms = 1e3 / kSteps;
            const double rest = t.total_s - t.flow_s - t.fit_s - t.ldg_s;
            const double n = static_cast<double>(run->n());
            std::printf(
                "%s n=%zu build=%.3f s step=%.2f ms (%.3f ms/1000v): stress %.2f, source %.2f, poisson %.2f "
                "(%.1f its), clamp %.2f, velocity %.2f, fit %.2f, ldg %.2f, rest %.2f ms\n",
                wall, run->n(), build, t.total_s * ms, t.total_s * ms * 1e3 / n, t.stress_s * ms, f.source_s * ms,
                f.poisson_s * ms, static_cast<double>(f.poisson_iterations) / kSteps, f.clamp_s * ms, f.velocity_s * ms,
                t.fit_s * ms, t.ldg_s * ms, rest * ms);
        }
    }
    return 0;
}
