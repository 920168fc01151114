// The dry 3D step and a snapshot's order statistics, timed in C++.
//
//   dry3d_timing N [rounds]
//
// prints, for an N^3 grid (default test parameters, a random field of
// amplitude 0.1), the best time per vertex over `rounds` batches (of at
// least 20 ms, every line's batches interleaved with the others') of
//   step  <set> <threads>   one Cartesian3DDry::advance, on each instruction
//                           set the vector dispatch can use here and on one
//                           and two threads (with how often the second
//                           thread took part: on a busy machine it may not
//                           get a core, and the loop then runs alone);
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
#include <functional>
#include <string>
#include <vector>

#include "core/fields3d.hpp"
#include "core/params3d.hpp"
#include "core/parallel.hpp"
#include "core/simd/dispatch.hpp"
#include "fd/runs/steps3d.hpp"

using namespace kestrin;
using namespace kestrin::fd;

namespace {

using Clock = std::chrono::steady_clock;

// One timed line: the work, where it runs, and its best batch so far.
struct Case {
    std::string name;
    simd::Level level;
    std::size_t threads;
    std::function<void()> work;
    int reps = 1;
    double best = 1e30;
    ParallelCounters before{}, counted{};
};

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

void enter(const Case& c) {
    simd::cap_level(c.level);
    set_parallel_threads(c.threads);
}

double seconds_of(const Case& c, int reps) {
    const auto t0 = Clock::now();
    for (int i = 0; i < reps; ++i) c.work();
    return std::chrono::duration<double>(Clock::now() - t0).count();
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
    // A field of amplitude 0.1 stays far from any fixed point over the steps
    // timed here, so every step does the same work.
    QField3D q = q0;
    Cartesian3DDry step(p);
    std::vector<double> src(q0.values().begin(), q0.values().end()), dst(src.size(), 1.0);
    double sink = 0;

    std::vector<Case> cases;
    for (const simd::Level level : {simd::Level::Baseline, simd::Level::Avx2, simd::Level::Avx512}) {
        if (level > simd::supported_level()) continue;
        for (const std::size_t threads : {1, 2})
            cases.push_back({std::string("step  ") + level_name(level), level, threads, [&] { step.advance(q); }});
    }
    const simd::Level best = simd::supported_level();
    cases.push_back({"copy", best, 1, [&] { std::memcpy(dst.data(), src.data(), src.size() * sizeof(double)); }});
    for (const std::size_t threads : {1, 2})
        cases.push_back({"stats", best, threads, [&] { sink += q0.order_means().mean_s; }});

    // Batches of at least 20 ms, the cases interleaved round by round so
    // that a busy spell of the machine does not fall on one of them only.
    for (Case& c : cases) {
        enter(c);
        c.work();
        c.reps = std::max(1, static_cast<int>(0.02 / std::max(seconds_of(c, 1), 1e-7)));
    }
    for (int r = 0; r < rounds; ++r)
        for (Case& c : cases) {
            enter(c);
            c.before = parallel_counters();
            c.best = std::min(c.best, seconds_of(c, c.reps) / c.reps);
            const ParallelCounters after = parallel_counters();
            c.counted.shared_loops += after.shared_loops - c.before.shared_loops;
            c.counted.inline_loops += after.inline_loops - c.before.inline_loops;
            c.counted.helper_chunks += after.helper_chunks - c.before.helper_chunks;
            c.counted.misses += after.misses - c.before.misses;
        }
    simd::cap_level(simd::Level::Avx512);
    set_parallel_threads(0);

    std::printf("# n=%llu, ns per vertex, best of %d batches\n", static_cast<unsigned long long>(n), rounds);
    for (const Case& c : cases) {
        std::printf("%-14s %zu  %6.2f", c.name.c_str(), c.threads, c.best / vertices * 1e9);
        if (c.name == "stats") std::printf("  (%.2f ms)", c.best * 1e3);
        if (c.threads > 1)
            std::printf("  (%llu of %llu loops shared, %llu chunks on the helper, %llu misses)",
                        static_cast<unsigned long long>(c.counted.shared_loops),
                        static_cast<unsigned long long>(c.counted.shared_loops + c.counted.inline_loops),
                        static_cast<unsigned long long>(c.counted.helper_chunks),
                        static_cast<unsigned long long>(c.counted.misses));
        std::printf("\n");
    }
    return sink == 12345.0 ? 1 : 0;
}
