#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <immintrin.h>

#include "core/flush_subnormals.hpp"
#include "core/parallel.hpp"

using namespace kestrin;

namespace {

// Chunks as the loop reported them, each in its own slot (the bodies run on
// different threads, so each writes only memory no other chunk touches).
std::vector<Chunk> chunks_of(std::size_t n, std::size_t max_chunks) {
    std::vector<Chunk> seen(parallel_chunks(n, max_chunks), Chunk{~std::size_t{0}, 0, 0, false});
    parallel_for_chunks(n, max_chunks, [&](const Chunk& c) noexcept {
        if (c.index < seen.size()) seen[c.index] = c;
    });
    return seen;
}

}  // namespace

// The static split: contiguous chunks in index order that cover [0, n)
// exactly once, sizes differing by at most one, never an empty chunk, for
// sizes that do not divide evenly and for more chunks asked than items.
TEST(ParallelForChunks, SplitsTheRangeIntoContiguousNearlyEqualChunks) {
    struct Case {
        std::size_t n, max_chunks;
    };
    for (const Case& k : {Case{1, 4}, Case{2, 2}, Case{7, 2}, Case{7, 3}, Case{3, 64}, Case{1001, 7}, Case{5, 1}}) {
        SCOPED_TRACE(testing::Message() << "n=" << k.n << " max_chunks=" << k.max_chunks);
        const std::vector<Chunk> seen = chunks_of(k.n, k.max_chunks);
        ASSERT_GE(seen.size(), 1u);
        EXPECT_LE(seen.size(), std::min(k.n, k.max_chunks));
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
    EXPECT_TRUE(chunks_of(0, 4).size() == 1 && chunks_of(0, 4)[0].index == ~std::size_t{0});  // no call
}

// A loop inside a chunk of another runs its chunks one after another on that
// thread and says so: a body that waits for a sibling chunk's progress when
// `concurrent` is set would otherwise wait forever.
TEST(ParallelForChunks, NestedLoopsRunSeriallyAndAreNotConcurrent) {
    std::vector<std::vector<Chunk>> inner(2);
    parallel_for_chunks(2, 2, [&](const Chunk& outer) noexcept {
        std::vector<Chunk>& mine = inner[outer.index];
        mine.reserve(4);
        parallel_for_chunks(4, 4, [&](const Chunk& c) noexcept { mine.push_back(c); });
    });
    for (const std::vector<Chunk>& mine : inner) {
        ASSERT_FALSE(mine.empty());
        std::size_t next = 0;
        for (std::size_t c = 0; c < mine.size(); ++c) {
            EXPECT_EQ(mine[c].index, c);  // in index order on one thread
            EXPECT_EQ(mine[c].begin, next);
            next = mine[c].end;
            if (mine.size() > 1) {
                EXPECT_FALSE(mine[c].concurrent);
            }
        }
        EXPECT_EQ(next, 4u);
    }
}

// A run flushes subnormal numbers to zero on every thread that computes for
// it, and leaves each thread's floating-point state as it found it.
TEST(FlushSubnormals, ReachesThePoolThreadsAndIsRestoredEverywhere) {
    auto flags_in_chunks = [] {
        std::vector<std::uint32_t> seen(parallel_chunks(2, 2), 0);
        parallel_for_chunks(2, 2,
                            [&](const Chunk& c) noexcept { seen[c.index] = _mm_getcsr() & FlushSubnormals::kBits; });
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
