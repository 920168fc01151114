#pragma once
// The timing rule of the floor programs: the best time of f() in seconds over
// `rounds` batches of calls lasting at least 20 ms each (one call first, to
// warm caches and plans).
#include <algorithm>
#include <chrono>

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
