#include <gtest/gtest.h>

#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include <immintrin.h>

#include "core/flush_subnormals.hpp"
#include "core/parallel.hpp"

using namespace kestrin;

namespace {

// Runs the test body with a thread limit and restores the default after.
struct ThreadLimit {
    explicit ThreadLimit(std::size_t n) { set_parallel_threads(n); }
    ~ThreadLimit() { set_parallel_threads(0); }
};

// Work per item large enough that every loop below is shared.
constexpr double kHeavy = 1e9;

// Chunks as the loop reported them, each in its own slot (the bodies run on
// different threads, so each writes only memory no other chunk touches).
std::vector<Chunk> chunks_of(std::size_t n, std::size_t chunks) {
    std::vector<Chunk> seen(std::max<std::size_t>(std::min(n, chunks), 1), Chunk{~std::size_t{0}, 0, 0});
    parallel_for_chunk_count(n, chunks, [&](const Chunk& c) noexcept {
        if (c.index < seen.size()) seen[c.index] = c;
    });
    return seen;
}

}  // namespace

// The split: contiguous chunks in index order that cover [0, n) exactly once,
// sizes differing by at most one, never an empty chunk, for sizes that do not
// divide evenly and for more chunks asked than items; the same on one thread
// and on several (whoever claims which chunk).
TEST(ParallelForChunks, SplitsTheRangeIntoContiguousNearlyEqualChunks) {
    struct Case {
        std::size_t n, chunks;
    };
    for (std::size_t threads : {1u, 2u, 4u}) {
        const ThreadLimit limit(threads);
        for (const Case& k : {Case{1, 4}, Case{2, 2}, Case{7, 2}, Case{7, 3}, Case{3, 64}, Case{1001, 7}, Case{5, 1}}) {
            SCOPED_TRACE(testing::Message() << "threads=" << threads << " n=" << k.n << " chunks=" << k.chunks);
            const std::vector<Chunk> seen = chunks_of(k.n, k.chunks);
            ASSERT_EQ(seen.size(), std::min(k.n, k.chunks));
            std::size_t next = 0, smallest = k.n, largest = 0;
            for (std::size_t c = 0; c < seen.size(); ++c) {
                EXPECT_EQ(seen[c].index, c);
                EXPECT_EQ(seen[c].begin, next);
                EXPECT_LT(seen[c].begin, seen[c].end);
                next = seen[c].end;
                smallest = std::min(smallest, seen[c].end - seen[c].begin);
                largest = std::max(largest, seen[c].end - seen[c].begin);
            }
            EXPECT_EQ(next, k.n);
            EXPECT_LE(largest - smallest, 1u);
        }
    }
    EXPECT_TRUE(chunks_of(0, 4)[0].index == ~std::size_t{0});  // no call
}

// The grain: work too small for a second thread is one chunk; larger work
// gets more chunks, never more than the items, the asked maximum or a few
// per thread; one thread always gets one chunk.
TEST(ParallelChunks, FollowsTheGrainTheLimitAndTheThreadCount) {
    const ThreadLimit limit(2);
    EXPECT_EQ(parallel_chunks(4096, 4096, 4.7), 1u);  // a 64^2 step: about 19 us
    EXPECT_EQ(parallel_chunks(1000, 1000, 1.5 * kGrainNs / 1000), 1u);
    EXPECT_EQ(parallel_chunks(1000, 1000, 2.5 * kGrainNs / 1000), 2u);
    EXPECT_EQ(parallel_chunks(1000, 3, kHeavy), 3u);
    EXPECT_EQ(parallel_chunks(2, 64, kHeavy), 2u);
    EXPECT_EQ(parallel_chunks(1 << 20, 1 << 20, kHeavy), 8u);  // four per thread
    EXPECT_EQ(parallel_chunks(0, 4, kHeavy), 1u);
    set_parallel_threads(1);
    EXPECT_EQ(parallel_chunks(1 << 20, 1 << 20, kHeavy), 1u);
    set_parallel_threads(kMaxThreads + 10);
    EXPECT_EQ(parallel_threads(), kMaxThreads);
}

// Small work never wakes a helper; large work is offered to them.
TEST(ParallelForChunks, SmallWorkStaysOnTheCallingThread) {
    const ThreadLimit limit(2);
    const std::thread::id me = std::this_thread::get_id();
    const ParallelCounters before = parallel_counters();
    std::atomic<int> elsewhere{0};
    for (int i = 0; i < 100; ++i)
        parallel_for_chunks(4096, 4096, 1.0, [&](const Chunk&) noexcept {
            if (std::this_thread::get_id() != me) elsewhere.fetch_add(1);
        });
    const ParallelCounters after = parallel_counters();
    EXPECT_EQ(elsewhere.load(), 0);
    EXPECT_EQ(after.shared_loops, before.shared_loops);
    EXPECT_EQ(after.inline_loops - before.inline_loops, 100u);
}

// A loop inside a chunk of another runs its chunks in order on that thread.
TEST(ParallelForChunks, NestedLoopsRunInOrderOnTheirThread) {
    const ThreadLimit limit(2);
    std::vector<std::vector<std::pair<Chunk, std::thread::id>>> inner(2);
    parallel_for_chunk_count(2, 2, [&](const Chunk& outer) noexcept {
        auto& mine = inner[outer.index];
        mine.reserve(4);
        parallel_for_chunks(4, 4, kHeavy,
                            [&](const Chunk& c) noexcept { mine.emplace_back(c, std::this_thread::get_id()); });
    });
    for (const auto& mine : inner) {
        ASSERT_EQ(mine.size(), 4u);
        for (std::size_t c = 0; c < mine.size(); ++c) {
            EXPECT_EQ(mine[c].first.index, c);
            EXPECT_EQ(mine[c].second, mine[0].second);
        }
    }
}

// Two threads running loops at once each get every chunk of their own loop
// exactly once (one of them owns the pool, the other runs alone).
TEST(ParallelForChunks, LoopsFromSeveralThreadsAtOnceEachRunWhole) {
    const ThreadLimit limit(2);
    constexpr std::size_t n = 1000;
    auto hammer = [](std::vector<int>& hits) {
        for (int round = 0; round < 200; ++round)
            parallel_for_chunks(n, n, kHeavy, [&](const Chunk& c) noexcept {
                for (std::size_t i = c.begin; i < c.end; ++i) ++hits[i];
            });
    };
    std::vector<int> a(n, 0), b(n, 0);
    std::thread other([&] { hammer(b); });
    hammer(a);
    other.join();
    for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(a[i] == 200 && b[i] == 200) << i;
}

// A run flushes subnormal numbers to zero on every thread that computes for
// it, and leaves each thread's floating-point state as it found it.
TEST(FlushSubnormals, ReachesThePoolThreadsAndIsRestoredEverywhere) {
    const ThreadLimit limit(2);
    auto flags_in_chunks = [] {
        std::vector<std::uint32_t> seen(8, 0);
        parallel_for_chunk_count(8, 8, [&](const Chunk& c) noexcept {
            seen[c.index] = _mm_getcsr() & FlushSubnormals::kBits;
            std::this_thread::sleep_for(std::chrono::microseconds(200));  // let a helper take some
        });
        return seen;
    };
    // volatile: evaluated at run time, under the state of the moment.
    volatile double tiny = 1e-310;
    const std::uint32_t before = _mm_getcsr();
    ASSERT_EQ(before & FlushSubnormals::kBits, 0u);
    {
        const FlushSubnormals flush;
        EXPECT_EQ(tiny * 0.5, 0.0);
        for (std::uint32_t f : flags_in_chunks()) EXPECT_EQ(f, FlushSubnormals::kBits);
    }
    EXPECT_EQ(_mm_getcsr(), before);
    EXPECT_GT(tiny * 0.5, 0.0);
    for (std::uint32_t f : flags_in_chunks()) EXPECT_EQ(f, 0u);
}

// A child forked after the pool has run keeps working, on one thread, and
// gets a pool of its own when the limit is raised there.
TEST(ParallelForChunks, ForkedChildRunsItsLoops) {
    const ThreadLimit limit(2);
    std::vector<int> hits(64, 0);
    auto loop = [&] {
        parallel_for_chunks(hits.size(), hits.size(), kHeavy, [&](const Chunk& c) noexcept {
            for (std::size_t i = c.begin; i < c.end; ++i) ++hits[i];
        });
    };
    loop();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool ok = parallel_threads() == 1;
        loop();
        set_parallel_threads(2);
        loop();
        for (int h : hits) ok = ok && h == 3;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
