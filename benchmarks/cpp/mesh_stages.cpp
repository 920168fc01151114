// Per-stage times of the confined mesher and the cost of the DEC assembly on
// its result, for the epitrochoid q = 2, d = 0.85, r = 60.
//
//     mesh_stages H_BULK [H_BULK ...]
//
// For each size: the stage times of one smooth_passes = 0 call, the dart
// count, and the best of five Mesh::from_triangles + Operators::from_mesh_generic
// on the mesh's arrays, with the digest sum(L(x^2 + y^2)) for comparison
// against an independent assembly.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "dec/operators.hpp"
#include "mesh/confined_mesh.hpp"
#include "mesh/epitrochoid.hpp"

int main(int argc, char** argv) {
    using namespace kestrin;
    using namespace kestrin::mesh;
    using namespace kestrin::dec;
    using Clock = std::chrono::steady_clock;
    const CurveHandle curve = std::make_shared<const Epitrochoid>(2.0, 0.85, 60.0);
    for (int a = 1; a < argc; ++a) {
        MeshParams p;
        p.h_bulk = std::atof(argv[a]);
        p.smooth_passes = 0;
        MeshTimings t;
        const auto t0 = Clock::now();
        const auto rec = confined_mesh(curve, p, nullptr, &t);
        const double total = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!rec) return std::printf("refused: %s\n", rec.error().text().c_str()), 1;
        double best = 1e300;
        double digest = 0.0;
        for (int rep = 0; rep < 5; ++rep) {
            auto v = rec->mesh.vertices;
            auto tr = rec->mesh.triangles;
            const auto s = Clock::now();
            const Mesh m = Mesh::from_triangles(std::move(v), std::move(tr));
            const auto op = Operators::from_mesh_generic(m);
            best = std::min(best, std::chrono::duration<double>(Clock::now() - s).count());
            Eigen::VectorXd f(static_cast<Eigen::Index>(m.n_vertices()));
            for (std::size_t i = 0; i < m.n_vertices(); ++i)
                f[static_cast<Eigen::Index>(i)] = dot(m.vertices[i], m.vertices[i]);
            digest = op->apply_laplace_beltrami(f)->sum();
        }
        std::printf(
            "h_bulk=%g vertices=%zu total=%.4f s wall=%.4f layers=%.4f darts=%.4f (%llu darts) triangulate=%.4f "
            "arrays=%.4f | Mesh+Operators=%.4f s digest=%.17g\n",
            p.h_bulk, rec->n_vertices, total, t.wall_s, t.layers_s, t.darts_s, static_cast<unsigned long long>(t.darts),
            t.triangulate_s, t.assemble_s, best, digest);
    }
    return 0;
}
