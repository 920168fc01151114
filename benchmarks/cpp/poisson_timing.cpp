// Cost of the pinned Poisson solver on a mesh of the epitrochoid q = 2,
// d = 0.85, r = 60, with the wall pinned, and its free-block system written
// out for an independent sparse solve.
//
//     poisson_timing OUT_DIR H_BULK
//
// Meshes the curve at H_BULK (default smoothing), then times, best of at
// least five repetitions: PoissonSolver::with_dirichlet from the operators
// (stiffness, Jacobi scaling, IC(0) and the shifted Cholesky factor); a cold
// solve(f) for f = 1 + x / 60; a warm-started solve_into from the solution
// changed smoothly by 1e-3 of itself; and one cold solve with each
// preconditioner forced. Writes into OUT_DIR (which must exist):
//   a_rows.npy, a_cols.npy, a_values.npy  the free block of A as triplets
//                                         (free vertices renumbered in order)
//   b.npy                                 its right-hand side -m f
//   x.npy                                 the solution on the free vertices
//   timings.json                          times in seconds and iteration counts
// Arrays are float64 of shape (k, 1, 1, 1).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/npy.hpp"
#include "dec/operators.hpp"
#include "dec/poisson.hpp"
#include "mesh/confined_mesh.hpp"
#include "mesh/epitrochoid.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Best wall time of `fn` over at least five calls and at least 0.3 s;
// `prepare` runs untimed before each call.
template <class Prepare, class Fn>
double best_of(Prepare prepare, Fn fn) {
    double best = 1e300, total = 0.0;
    for (int rep = 0; rep < 5 || total < 0.3; ++rep) {
        prepare();
        const auto t0 = Clock::now();
        fn();
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        best = std::min(best, t);
        total += t;
    }
    return best;
}

bool write(const std::string& dir, const char* name, const std::vector<double>& v) {
    const auto st = kestrin::write_npy(dir + "/" + name, v, {v.size(), 1, 1, 1});
    if (!st) std::fprintf(stderr, "poisson_timing: %s: %s\n", name, st.error().display().c_str());
    return st.has_value();
}

const char* name_of(kestrin::dec::Preconditioner p) {
    switch (p) {
        case kestrin::dec::Preconditioner::Cholesky:
            return "cholesky";
        case kestrin::dec::Preconditioner::IChol:
            return "ichol";
        case kestrin::dec::Preconditioner::Jacobi:
            return "jacobi";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kestrin;
    using namespace kestrin::mesh;
    using namespace kestrin::dec;
    if (argc != 3) return std::fprintf(stderr, "usage: poisson_timing OUT_DIR H_BULK\n"), 2;
    const std::string dir = argv[1];
    MeshParams params;
    params.h_bulk = std::atof(argv[2]);
    const CurveHandle curve = std::make_shared<const Epitrochoid>(2.0, 0.85, 60.0);
    const auto rec = confined_mesh(curve, params);
    if (!rec) return std::fprintf(stderr, "refused: %s\n", rec.error().text().c_str()), 1;
    const auto ops = Operators::from_mesh_generic(rec->mesh);
    if (!ops) return std::fprintf(stderr, "operators: %s\n", ops.error().text().c_str()), 1;
    const auto n = static_cast<Eigen::Index>(rec->n_vertices);

    Eigen::VectorXd f(n);
    for (Eigen::Index i = 0; i < n; ++i) f[i] = 1.0 + rec->mesh.vertices[static_cast<std::size_t>(i)].x / 60.0;

    std::unique_ptr<PoissonSolver> solver;
    const double t_build = best_of(
        [] {},
        [&] { solver = std::make_unique<PoissonSolver>(PoissonSolver::with_dirichlet(*ops, rec->boundary_vertices)); });
    const PoissonSolver& s = *solver;

    Eigen::VectorXd x;
    const double t_cold = best_of([] {}, [&] { x = s.solve(f); });
    const std::size_t cold_iterations = s.solve_from(f, nullptr, 1e-10).second;

    // Warm start: the solution times 1 + 1e-3 sin(x/7) cos(y/5), a smooth
    // relative change (zero on the wall), like the previous step of a run.
    Eigen::VectorXd x0(n), xw(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        const Point2 q = rec->mesh.vertices[static_cast<std::size_t>(i)];
        x0[i] = x[i] * (1.0 + 1e-3 * std::sin(q.x / 7.0) * std::cos(q.y / 5.0));
    }
    CgWorkspace ws;
    CgOutcome warm;
    const double t_warm = best_of([&] { xw = x0; }, [&] { warm = s.solve_into(f, xw, true, 1e-10, ws); });

    // One cold solve per preconditioner, on a copy of the solver.
    std::string per_pc;
    {
        PoissonSolver t = PoissonSolver::with_dirichlet(*ops, rec->boundary_vertices);
        for (const Preconditioner p : {Preconditioner::Cholesky, Preconditioner::IChol, Preconditioner::Jacobi}) {
            if (!t.has(p)) continue;
            t.force_preconditioner(p);
            Eigen::VectorXd y;
            CgOutcome out;
            const double tp = best_of([] {}, [&] { out = t.solve_into(f, y, false, 1e-10, ws); });
            char line[160];
            std::snprintf(line, sizeof line, "%s\"%s\": {\"seconds\": %.9g, \"iterations\": %zu}",
                          per_pc.empty() ? "" : ", ", name_of(p), tp, out.iterations);
            per_pc += line;
        }
    }

    // The free block: free vertices renumbered in order, b = -m f there.
    std::vector<std::int64_t> index(static_cast<std::size_t>(n), -1);
    std::vector<std::uint8_t> pinned(static_cast<std::size_t>(n), 0);
    for (const std::size_t v : rec->boundary_vertices) pinned[v] = 1;
    std::vector<double> b, xf;
    for (Eigen::Index i = 0; i < n; ++i)
        if (!pinned[static_cast<std::size_t>(i)]) {
            index[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(b.size());
            b.push_back(-ops->star0[i] * f[i]);
            xf.push_back(x[i]);
        }
    std::vector<double> rows, cols, values;
    const RowSparse& k = s.stiffness();
    for (Eigen::Index i = 0; i < k.outerSize(); ++i)
        for (RowSparse::InnerIterator it(k, i); it; ++it) {
            const auto r = index[static_cast<std::size_t>(it.row())], c = index[static_cast<std::size_t>(it.col())];
            if (r < 0 || c < 0) continue;
            rows.push_back(static_cast<double>(r));
            cols.push_back(static_cast<double>(c));
            values.push_back(it.value());
        }
    if (!write(dir, "a_rows.npy", rows) || !write(dir, "a_cols.npy", cols) || !write(dir, "a_values.npy", values) ||
        !write(dir, "b.npy", b) || !write(dir, "x.npy", xf))
        return 1;

    const std::string path = dir + "/timings.json";
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (!out) return std::fprintf(stderr, "poisson_timing: cannot write %s\n", path.c_str()), 1;
    std::fprintf(
        out,
        "{\"h_bulk\": %.17g, \"vertices\": %zu, \"free\": %zu, \"nonzeros\": %zu, \"preconditioner\": \"%s\",\n"
        " \"construction_s\": %.9g, \"cold_solve_s\": %.9g, \"cold_iterations\": %zu,\n"
        " \"warm_solve_s\": %.9g, \"warm_iterations\": %zu,\n"
        " \"per_preconditioner\": {%s}}\n",
        params.h_bulk, rec->n_vertices, b.size(), values.size(), name_of(s.preconditioner()), t_build, t_cold,
        cold_iterations, t_warm, warm.iterations, per_pc.c_str());
    return std::fclose(out) == 0 ? 0 : 1;
}
