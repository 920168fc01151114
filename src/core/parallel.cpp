#include "core/parallel.hpp"

#include "core/flush_subnormals.hpp"

#include <omp.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace kestrin {
namespace {

// GNU OpenMP keeps its thread pool across parallel regions. A child forked
// after a region inherits the pool's bookkeeping but not its threads, and
// its next parallel region waits for them forever. A process that forks
// after running one of our loops (multiprocessing with the fork start
// method) therefore runs every loop serially in the child.
std::atomic<bool> g_forked_child{false};

void mark_forked_child() { g_forked_child.store(true, std::memory_order_relaxed); }

void register_fork_handler() {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(nullptr, nullptr, mark_forked_child); });
}

}  // namespace

std::size_t parallel_threads() noexcept {
    // Registered before the first parallel region can run, and kept for
    // every later fork (children of children too: the handler is inherited).
    register_fork_handler();
    if (g_forked_child.load(std::memory_order_relaxed)) return 1;
    return static_cast<std::size_t>(std::max(1, omp_get_max_threads()));
}

std::size_t parallel_chunks(std::size_t n, std::size_t max_chunks) noexcept {
    return std::max<std::size_t>(1, std::min({n, max_chunks, parallel_threads()}));
}

namespace detail {

void run_chunks(std::size_t n, std::size_t chunks, ChunkBody call, void* body) noexcept {
    auto chunk = [&](std::size_t c, bool concurrent) {
        return Chunk{c, n * c / chunks, n * (c + 1) / chunks, concurrent};
    };
    if (chunks <= 1 || omp_in_parallel()) {
        for (std::size_t c = 0; c < chunks; ++c) call(body, chunk(c, false));
        return;
    }
    // The pool threads run with the caller's floating-point control state
    // (flush-to-zero during a run), and get their own back afterwards.
    const FpControl fp = FpControl::current();
#pragma omp parallel num_threads(static_cast <int>(chunks))
    {
        const FpControl::Scope fp_scope(fp);
        // The runtime may grant fewer threads than asked (thread limits,
        // dynamic adjustment); the chunks are then dealt round-robin and run
        // in index order within each thread.
        const auto team = static_cast<std::size_t>(omp_get_num_threads());
        for (auto c = static_cast<std::size_t>(omp_get_thread_num()); c < chunks; c += team)
            call(body, chunk(c, team == chunks));
    }
}

}  // namespace detail
}  // namespace kestrin
