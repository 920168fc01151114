#pragma once
// The one parallel loop of the library.
//
// parallel_for_chunks(n, max_chunks, ns_per_item, f) cuts [0, n) into k
// contiguous chunks of sizes differing by at most one and calls f(chunk) once
// per chunk, chunk c covering [c n / k, (c+1) n / k). There is no reduction:
// a body that writes each output once, from inputs no other chunk writes,
// gives the same bits whatever thread runs which chunk, in whatever order.
//
// How many chunks: k = parallel_chunks(n, max_chunks, ns_per_item), the
// fewest of n, max_chunks, a few per thread, and as many as keep a chunk
// above the grain (kGrainNs of work, from the loop's own cost per item).
// Work too small to pay for waking a second thread is one chunk, run on the
// calling thread; so is every loop when the thread limit is one.
//
// Chunks are claimed dynamically. The calling thread takes part and never
// waits for a thread that has claimed nothing: a helper descheduled by the
// operating system leaves its chunks to the threads that run. The caller
// waits only for chunks already being computed. When helping did not pay
// (the call took as long as the caller alone would have), the loop runs on
// the calling thread alone for a while, longer after each miss, and then
// tries again: on a machine busy with other processes a run degrades to
// one thread instead of waiting for time slices.
//
// The body must not throw (it may run on a pool thread, where an escaping
// exception terminates the process); the loop is noexcept. It returns when
// every chunk has finished. A loop inside a chunk of another, or started
// while another thread's loop holds the pool, runs its chunks in order on
// the calling thread. A forked child keeps working: it starts with a thread
// limit of one (so that the workers of a forked process pool do not
// oversubscribe the machine) and gets a new pool if it raises the limit.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace kestrin {

struct Chunk {
    std::size_t index, begin, end;
};

// Work below which a chunk is not worth a second thread: waking a sleeping
// thread, handing it the loop and joining it cost a few microseconds on a
// quiet machine and a scheduling delay on a busy one.
inline constexpr double kGrainNs = 40000.0;

// Cost per value of a pass that streams a few doubles in and out with a few
// operations each (copies, interleaving, an Euler update): memory speed.
inline constexpr double kStreamNsPerValue = 0.5;

// Threads a loop may use, the calling thread included: the limit set by
// set_parallel_threads, else OMP_NUM_THREADS, else the processors this
// process may run on; 1 in a forked child until it sets a limit.
std::size_t parallel_threads() noexcept;

// Sets the limit (at least 1, at most kMaxThreads); 0 goes back to the default.
void set_parallel_threads(std::size_t threads) noexcept;

inline constexpr std::size_t kMaxThreads = 256;

// Chunks a loop may share among threads (a loop of more runs on the calling
// thread alone); parallel_chunks never makes more.
inline constexpr std::size_t kMaxChunks = 4095;

// Number of chunks parallel_for_chunks makes (see above), at least 1.
std::size_t parallel_chunks(std::size_t n, std::size_t max_chunks, double ns_per_item) noexcept;

// What the loop has done since the process started: for tests and
// benchmarks, which check that small work stays on one thread.
struct ParallelCounters {
    std::uint64_t inline_loops;   // loops run on the calling thread alone
    std::uint64_t shared_loops;   // loops offered to the helper threads
    std::uint64_t helper_chunks;  // chunks the helpers ran
    std::uint64_t misses;         // shared loops that took as long as one thread
};
ParallelCounters parallel_counters() noexcept;

namespace detail {
using ChunkBody = void (*)(void* body, const Chunk& chunk) noexcept;
void run_chunks(std::size_t n, std::size_t chunks, ChunkBody call, void* body) noexcept;
}  // namespace detail

// The same loop cut into exactly min(chunks, n) chunks, for a body that keeps
// state per chunk, sized beforehand from parallel_chunks (asking again could
// give another count if the limit changed in between).
template <class F>
void parallel_for_chunk_count(std::size_t n, std::size_t chunks, F&& f) noexcept {
    static_assert(std::is_nothrow_invocable_v<F&, const Chunk&>, "the body of a parallel loop must be noexcept");
    if (n == 0) return;
    using Body = std::remove_reference_t<F>;
    detail::run_chunks(
        n, chunks < n ? chunks : n, [](void* body, const Chunk& chunk) noexcept { (*static_cast<Body*>(body))(chunk); },
        const_cast<void*>(static_cast<const void*>(&f)));
}

template <class F>
void parallel_for_chunks(std::size_t n, std::size_t max_chunks, double ns_per_item, F&& f) noexcept {
    parallel_for_chunk_count(n, parallel_chunks(n, max_chunks, ns_per_item), std::forward<F>(f));
}

}  // namespace kestrin
