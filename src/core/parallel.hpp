#pragma once
// A static split of a range over OpenMP threads.
//
// parallel_for_chunks(n, max_chunks, f) cuts [0, n) into k contiguous chunks
// of sizes differing by at most one, k = parallel_chunks(n, max_chunks), and
// calls f(chunk) once per chunk, chunk c covering [c n / k, (c+1) n / k).
// There is no reduction: a body that writes each output once, from inputs no
// other chunk writes, gives the same bits for every thread count.
//
// The body must not throw (it is called from the threads of a parallel
// region, where an escaping exception terminates the process); the loop is
// noexcept. It returns when every chunk has finished.
//
// With one thread, inside another parallel region, or in a child process
// forked after a parallel region (where GNU OpenMP would hang at the next
// one), the chunks run one after another on the calling thread, in order,
// and Chunk::concurrent is false.
#include <cstddef>
#include <type_traits>

namespace kestrin {

struct Chunk {
    std::size_t index, begin, end;
    // True when every chunk of the loop runs at the same time on its own
    // thread, so that a chunk may wait for another's progress. False when the
    // chunks run one after another.
    bool concurrent;
};

// Threads a loop may use: omp_get_max_threads() (OMP_NUM_THREADS), or 1 in a
// forked child.
std::size_t parallel_threads() noexcept;

// Number of chunks parallel_for_chunks makes: min(n, max_chunks, threads), at
// least 1.
std::size_t parallel_chunks(std::size_t n, std::size_t max_chunks) noexcept;

// Bands a field pass of `values` doubles is split into: two from about
// 32 KiB of data, where the pass outweighs waking the second thread (a few
// microseconds), else one.
inline std::size_t parallel_bands(std::size_t values) noexcept { return values >= 4096 ? 2 : 1; }

namespace detail {
using ChunkBody = void (*)(void* body, const Chunk& chunk) noexcept;
void run_chunks(std::size_t n, std::size_t chunks, ChunkBody call, void* body) noexcept;
}  // namespace detail

template <class F>
void parallel_for_chunks(std::size_t n, std::size_t max_chunks, F&& f) noexcept {
    static_assert(std::is_nothrow_invocable_v<F&, const Chunk&>, "the body of a parallel loop must be noexcept");
    if (n == 0) return;
    using Body = std::remove_reference_t<F>;
    detail::run_chunks(
        n, parallel_chunks(n, max_chunks),
        [](void* body, const Chunk& chunk) noexcept { (*static_cast<Body*>(body))(chunk); },
        const_cast<void*>(static_cast<const void*>(&f)));
}

}  // namespace kestrin
