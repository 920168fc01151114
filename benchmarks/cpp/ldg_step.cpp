// Cost of one active plus one passive Landau-de Gennes step on the confined
// mesh of the epitrochoid q = 2, d = 0.85, r = 60.
//
//     ldg_step H_BULK [STEPS]
//
// Builds the mesh (default h_min and smoothing), the problem (la = 8, xi = 2) and a
// random field, takes the velocity from a smooth stream function, and prints
// the best and the mean time per pair of steps after one warm-up pair.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "confined/ldg_problem.hpp"
#include "mesh/confined_mesh.hpp"
#include "mesh/epitrochoid.hpp"

int main(int argc, char** argv) {
    using namespace kestrin;
    using namespace kestrin::dec;
    using namespace kestrin::confined;
    using namespace kestrin::mesh;
    using Clock = std::chrono::steady_clock;
    if (argc < 2) return std::printf("usage: ldg_step H_BULK [STEPS]\n"), 1;
    MeshParams mp;
    mp.h_bulk = std::atof(argv[1]);
    const int steps = argc > 2 ? std::atoi(argv[2]) : 20;
    const auto mesh = confined_mesh(std::make_shared<const Epitrochoid>(2.0, 0.85, 60.0), mp);
    if (!mesh) return std::printf("refused: %s\n", mesh.error().text().c_str()), 1;
    const auto t0 = Clock::now();
    auto problem = LdgProblem::build(*mesh, ConfinedParams::from_lengths(8.0, 2.0, 1), 1.0);
    const double build_s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!problem) return std::printf("refused: %s\n", problem.error().text().c_str()), 1;
    LdgProblem& p = *problem;
    const auto n = static_cast<Eigen::Index>(p.n());
    const auto& pts = p.mesh().mesh.vertices;

    // A slow swirl: psi = 0.01 (x^2 + y^2), u = 0.02 (-y, x).
    Eigen::VectorXd psi(n);
    Eigen::Matrix3Xd u = Eigen::Matrix3Xd::Zero(3, n);
    for (Eigen::Index i = 0; i < n; ++i) {
        const Point2 x = pts[static_cast<std::size_t>(i)];
        psi[i] = 0.01 * dot(x, x);
        u(0, i) = -0.02 * x.y;
        u(1, i) = 0.02 * x.x;
    }
    VertexGradients g;
    p.velocity_gradients_from_psi(psi, g);
    QField q = p.random_state(0);
    const double dt = 1e-4, tol = 1e-8;
    p.step_active_with_du(q, u, g, dt, tol);
    p.step_passive(q, dt, tol);

    double best = 1e300, total = 0.0;
    std::size_t it_active = 0, it_passive = 0;
    for (int s = 0; s < steps; ++s) {
        const auto a = Clock::now();
        it_active = p.step_active_with_du(q, u, g, dt, tol).iterations;
        it_passive = p.step_passive(q, dt, tol).iterations;
        const double t = std::chrono::duration<double>(Clock::now() - a).count();
        best = std::min(best, t);
        total += t;
    }
    std::printf(
        "h_bulk=%g vertices=%zu build=%.4f s | active+passive: best=%.3f ms mean=%.3f ms (CG iterations %zu + %zu)\n",
        mp.h_bulk, p.n(), build_s, best * 1e3, total / steps * 1e3, it_active, it_passive);
    return 0;
}
