#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "core/fields2d.hpp"
#include "core/params2d.hpp"
#include "fd/kernels/cahn_hilliard2d.hpp"
#include "fd/kernels/k0_map2d.hpp"
#include "fd/kernels/stokes2d.hpp"
#include "fd/kernels/workspace_pool2d.hpp"
#include "fd/runs/flow_runs2d.hpp"

using namespace kestrin;
using namespace kestrin::fd;

namespace {

// One call of each stand-alone building block, and the same work in a
// workspace made for it alone; concatenated results.
struct Calls {
    std::vector<double> kept, fresh;
};

Calls call_all(const QField2D& q, const ScalarField2D& phi, const ActiveNematicParams& p) {
    Calls r;
    auto append = [](std::vector<double>& to, const auto& field) {
        to.insert(to.end(), field.values().begin(), field.values().end());
    };
    const VelocityField2D u = stokes_solve(q, p);
    append(r.kept, u);
    append(r.kept, k0_convolution(q, p, K0Method::direct));
    append(r.kept, k0_convolution(q, p, K0Method::spectral));
    append(r.kept, ch_step_etd(phi, q, u, p));

    StokesWorkspace2D stokes(q.nx(), q.ny());
    VelocityField2D v;
    stokes.solve(q, p, v);
    append(r.fresh, v);
    for (K0Method m : {K0Method::direct, K0Method::spectral}) {
        K0MapWorkspace2D k0(q.nx(), q.ny());
        QField2D out;
        k0.apply(q, p, out, m);
        append(r.fresh, out);
    }
    CahnHilliardWorkspace2D ch(q.nx(), q.ny());
    ScalarField2D phi_out;
    ch.step(phi, q, v, p, phi_out);
    append(r.fresh, phi_out);
    return r;
}

}  // namespace

// Workspaces kept from earlier calls, on other grids and with other
// parameters in between, give the bits of a fresh workspace: every
// coefficient that depends on a changed parameter is rebuilt. More grids than
// the pool holds are used, so some calls find their workspace evicted.
TEST(WorkspacePool, KeptWorkspacesGiveTheBitsOfFreshOnes) {
    struct Variant {
        std::uint64_t nx, ny;
        double dx, dt, xi;
        bool backflow;
    };
    const Variant variants[] = {{16, 12, 1.0, 0.01, 2.0, false}, {16, 12, 0.7, 0.01, 2.0, true},
                                {9, 20, 1.0, 0.02, 1.5, false},  {16, 12, 1.0, 0.03, 2.5, false},
                                {10, 10, 1.0, 0.01, 2.0, true},  {12, 10, 0.5, 0.01, 1.0, false},
                                {14, 8, 1.0, 0.01, 2.0, false},  {8, 8, 1.0, 0.01, 2.0, false},
                                {16, 12, 1.0, 0.01, 2.0, false}, {9, 20, 0.7, 0.02, 1.5, true}};
    for (int round = 0; round < 2; ++round) {
        for (const Variant& v : variants) {
            ActiveNematicParams p = ActiveNematicParams::default_test();
            p.nx = v.nx;
            p.ny = v.ny;
            p.dx = v.dx;
            p.dt = v.dt;
            p.xi_l = v.xi;
            p.backflow = v.backflow;
            const QField2D q = QField2D::random_perturbation(v.nx, v.ny, v.dx, 0.4, v.nx * 31 + v.ny);
            std::vector<double> phi_values(v.nx * v.ny);
            for (std::size_t k = 0; k < phi_values.size(); ++k) phi_values[k] = 0.1 * static_cast<double>(k % 7);
            const ScalarField2D phi(Grid<2>({v.nx, v.ny}, v.dx), phi_values);
            const Calls c = call_all(q, phi, p);
            ASSERT_EQ(c.kept, c.fresh) << v.nx << "x" << v.ny << " dx " << v.dx << " round " << round;
        }
    }
    EXPECT_LE(WorkspacePool<StokesWorkspace2D>::instance().size(), kWorkspacePoolSize);
    EXPECT_GE(WorkspacePool<StokesWorkspace2D>::instance().size(), 1u);
}

// Calls from several threads at once each get a workspace of their own.
TEST(WorkspacePool, ConcurrentCallsMatchTheSerialResult) {
    ActiveNematicParams p = ActiveNematicParams::default_test();
    const QField2D q = QField2D::random_perturbation(24, 20, 1.0, 0.4, 5);
    const std::vector<double> expect = stokes_solve(q, p).values();
    std::vector<int> same(6, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < same.size(); ++t)
        threads.emplace_back([&, t] {
            bool all = true;
            for (int i = 0; i < 20; ++i) all = all && stokes_solve(q, p).values() == expect;
            same[t] = all;
        });
    for (std::thread& t : threads) t.join();
    for (int s : same) EXPECT_TRUE(s);
}

// Runs lease their flow workspaces from the pools and give them back: a run
// repeated after runs on other grids and with other parameters, which leave
// their workspaces (and the K0 map's spectra) behind, gives the same bits.
TEST(WorkspacePool, RepeatedRunsMatchTheFirst) {
    auto bech = [](std::uint64_t nx, std::uint64_t ny, double zeta, bool backflow) {
        ActiveNematicParams p = ActiveNematicParams::default_test();
        p.nx = nx;
        p.ny = ny;
        p.zeta_eff = zeta;
        p.backflow = backflow;
        p.xi_l = 1.5;  // the K0 map by FFT on these grids
        const QField2D q = QField2D::random_perturbation(nx, ny, 1.0, 0.4, nx + ny);
        const ScalarField2D phi(Grid<2>({nx, ny}, 1.0), std::vector<double>(nx * ny, 0.2));
        auto [q_end, phi_end, stats] = run_bech(q, phi, p, 6, 0);
        std::vector<double> all = q_end.values();
        all.insert(all.end(), phi_end.values().begin(), phi_end.values().end());
        const auto [q_hydro, hydro_stats] = run_active_nematic_hydro(q, p, 4, 0);
        all.insert(all.end(), q_hydro.values().begin(), q_hydro.values().end());
        return all;
    };
    const std::vector<double> first = bech(20, 16, 1.7, false);
    bech(16, 20, 1.3, false);
    bech(20, 16, 0.9, true);
    EXPECT_EQ(bech(20, 16, 1.7, false), first);
}
