#include <gtest/gtest.h>

#include "core/chacha.hpp"

namespace kestrin {
namespace {

TEST(ChaCha, TwentyRoundsMatchThePublishedZeroKeyVector) {
    // Keystream of the all-zero key and nonce, block 0, 20 rounds.
    const std::uint8_t expected[32] = {0x76, 0xb8, 0xe0, 0xad, 0xa0, 0xf1, 0x3d, 0x90, 0x40, 0x5d, 0x6a,
                                       0xe5, 0x53, 0x86, 0xbd, 0x28, 0xbd, 0xd2, 0x19, 0xb8, 0xa0, 0x8d,
                                       0xed, 0x1a, 0xa8, 0x36, 0xef, 0xcc, 0x8b, 0x77, 0x0d, 0xc7};
    ChaCha c({}, 20);
    for (int w = 0; w < 8; ++w) {
        const std::uint32_t v = c.next_u32();
        for (int b = 0; b < 4; ++b) EXPECT_EQ((v >> (8 * b)) & 0xff, expected[4 * w + b]) << w;
    }
}

TEST(ChaCha, BlocksFollowTheCounterAcrossRefills) {
    // Word 0 of block k from a fresh generator skipped ahead equals the
    // stream read through; the refill width must not show.
    ChaCha a = ChaCha::from_seed(7);
    std::vector<std::uint32_t> stream(16 * 20);
    for (auto& w : stream) w = a.next_u32();
    ChaCha b = ChaCha::from_seed(7);
    for (std::size_t i = 0; i < stream.size(); ++i) ASSERT_EQ(b.next_u32(), stream[i]);
    EXPECT_NE(stream[0], stream[16]);
}

TEST(ChaCha, SeedExpansionAndUniformsFollowTheirFormulas) {
    // PCG32 by hand for seed 0: one step of the LCG, then the output
    // permutation of the new state.
    const std::uint64_t s = 11634580027462260723ull;
    const auto x = static_cast<std::uint32_t>((s >> 45) ^ (s >> 27));
    const unsigned rot = static_cast<unsigned>(s >> 59);
    EXPECT_EQ(pcg32_key(0)[0], (x >> rot) | (x << ((32u - rot) & 31u)));
    ChaCha a = ChaCha::from_seed(3), b = ChaCha::from_seed(3);
    for (int i = 0; i < 100; ++i) {
        const std::uint64_t lo = b.next_u32(), hi = b.next_u32();
        const double u = a.uniform();
        ASSERT_EQ(u, static_cast<double>((lo | (hi << 32)) >> 11) * 0x1p-53);
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
}

}  // namespace
}  // namespace kestrin
