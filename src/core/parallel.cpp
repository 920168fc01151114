// The thread limit and the number of chunks a loop is cut into.
#include "core/parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "core/parallel_pool.hpp"

namespace kestrin {
namespace {

// A few chunks per thread, so that a helper that starts late still takes
// a share instead of leaving the caller to finish alone or wait for it.
constexpr std::size_t kChunksPerThread = 4;

// The first value of OMP_NUM_THREADS ("4" or "4,2"), the variable users
// already set for numerical libraries; 0 when unset or not a count.
std::size_t threads_from_environment() noexcept {
    const char* s = std::getenv("OMP_NUM_THREADS");
    if (!s) return 0;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    if (errno != 0 || end == s || (*end != '\0' && *end != ',') || v < 1) return 0;
    return static_cast<std::size_t>(v);
}

// The processors this process may run on (taskset, cgroup cpusets), which
// can be fewer than the machine has.
std::size_t usable_processors() noexcept {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<std::size_t>(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t default_threads() noexcept {
    static const std::size_t n = [] {
        const std::size_t env = threads_from_environment();
        return std::clamp<std::size_t>(env ? env : usable_processors(), 1, kMaxThreads);
    }();
    return n;
}

// 0: the default. A process forked after a parallel loop sets 1.
std::atomic<std::size_t> g_limit{0};

}  // namespace

std::size_t parallel_threads() noexcept {
    const std::size_t limit = g_limit.load(std::memory_order_relaxed);
    return limit ? limit : default_threads();
}

void set_parallel_threads(std::size_t threads) noexcept {
    g_limit.store(threads == 0 ? 0 : std::min(threads, kMaxThreads), std::memory_order_relaxed);
}

namespace detail {
void limit_forked_child() noexcept { g_limit.store(1, std::memory_order_relaxed); }
}  // namespace detail

std::size_t parallel_chunks(std::size_t n, std::size_t max_chunks, double ns_per_item) noexcept {
    const std::size_t threads = parallel_threads();
    if (threads <= 1 || n <= 1 || max_chunks <= 1) return 1;
    // Chunks of at least the grain: floor(n ns / grain), computed in double
    // since n ns may be far beyond any chunk count.
    const double by_grain = static_cast<double>(n) * ns_per_item / kGrainNs;
    if (!(by_grain >= 2.0)) return 1;
    std::size_t k = std::min({n, max_chunks, threads * kChunksPerThread, kMaxChunks});
    if (by_grain < static_cast<double>(k)) k = static_cast<std::size_t>(by_grain);
    return std::max<std::size_t>(k, 1);
}

}  // namespace kestrin
