// The dry 3D step and a snapshot's order statistics, timed in C++.
//
//   dry3d_timing N [rounds]
//
// prints, for an N^3 grid (default test parameters, a random field of
// amplitude 0.1), the best time per vertex over `rounds` batches of
//   step  <set> <threads>   one Cartesian3DDry::advance, on each instruction
//                           set the vector dispatch can use here and on one
//                           and two threads;
//   copy                    memcpy of the 5N doubles of a field between two
//                           buffers, on one thread: what a step moves (5N
//                           read, 5N written) at the speed of a plain copy;
//   stats <threads>         QField3D::order_means, the S and P of a snapshot
//                           record.
// The Python cases (benchmarks/cases/dry3d.py, run3d_split.py) time the same
// work through the runs, with their setup; this program leaves that out.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/fields3d.hpp"
#include "core/params3d.hpp"
#include "core/parallel.hpp"
#include "core/simd/dispatch.hpp"
#include "fd/runs/steps3d.hpp"

using namespace kestrin;

namespace {

// Best time of f() in seconds over `rounds` batches of calls lasting at
// least 20 ms each.
template <class F>
double best_seconds(F&& f, int rounds) {
    using clock = std::chrono::steady_clock;
    f();
    auto t0 = clock::now();
    f();
    const double once = std::max(std::chrono::duration<double>(clock::now() - t0).count(), 1e-7);
    const int reps = std::max(1, static_cast<int>(0.02 / once));
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        t0 = clock::now();
        for (int i = 0; i < reps; ++i) f();
        best = std::min(best, std::chrono::duration<double>(clock::now() - t0).count() / reps);
    }
    return best;
}

const char* level_name(simd::Level l) {
    switch (l) {
        case simd::Level::Avx512:
            return "avx512";
        case simd::Level::Avx2:
            return "avx2";
        case simd::Level::Baseline:
            break;
    }
    return "baseline";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: dry3d_timing N [rounds]\n");
        return 2;
    }
    const auto n = static_cast<std::uint64_t>(std::strtoull(argv[1], nullptr, 10));
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
    if (n < 2 || n > 1024 || rounds < 1) return 2;
    const double vertices = static_cast<double>(n * n * n);

    ActiveNematicParams3D p = ActiveNematicParams3D::default_test();
    p.nx = p.ny = p.nz = n;
    const QField3D q0 = *QField3D::random_perturbation(n, n, n, 1.0, 0.1, 7);

    std::printf("# n=%llu, ns per vertex, best of %d\n", static_cast<unsigned long long>(n), rounds);
    const simd::Level levels[] = {simd::Level::Baseline, simd::Level::Avx2, simd::Level::Avx512};
    for (const simd::Level level : levels) {
        if (level > simd::supported_level()) continue;
        simd::cap_level(level);
        for (const std::size_t threads : {1, 2}) {
            set_parallel_threads(threads);
            QField3D q = q0;
            Cartesian3DDry step(p);
            // A few steps of a field of amplitude 0.1 stay far from any fixed
            // point, so every step does the same work.
            const double t = best_seconds([&] { step.advance(q); }, rounds);
            std::printf("step  %-8s %zu  %6.2f\n", level_name(level), threads, t / vertices * 1e9);
        }
    }
    simd::cap_level(simd::Level::Avx512);

    std::vector<double> src(q0.values().begin(), q0.values().end()), dst(src.size(), 1.0);
    const double t_copy =
        best_seconds([&] { std::memcpy(dst.data(), src.data(), src.size() * sizeof(double)); }, rounds);
    std::printf("copy           1  %6.2f\n", t_copy / vertices * 1e9);

    for (const std::size_t threads : {1, 2}) {
        set_parallel_threads(threads);
        double sink = 0;
        const double t = best_seconds([&] { sink += q0.order_means().mean_s; }, rounds);
        std::printf("stats          %zu  %6.2f  (%.2f ms)\n", threads, t / vertices * 1e9, t * 1e3);
        if (sink == 12345.0) std::printf(" ");
    }
    set_parallel_threads(0);
    return 0;
}
