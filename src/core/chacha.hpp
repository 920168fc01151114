#pragma once
// The seeded random source of the mesher and the confined run: the ChaCha
// stream cipher (12 rounds by default, zero nonce, 64-bit block counter from
// 0) keyed with eight PCG32 words expanded from a 64-bit seed.
#include <array>
#include <cstdint>

namespace kestrin {

// The eight 32-bit key words from `seed`: advance the PCG32 state
// (s = s * 6364136223846793005 + 11634580027462260723), then emit
// rotr32(((s >> 45) ^ (s >> 27)) as 32 bits, s >> 59).
std::array<std::uint32_t, 8> pcg32_key(std::uint64_t seed);

class ChaCha {
public:
    // Blocks generated per refill: whole blocks side by side, so the
    // compiler runs the rounds across lanes.
    static constexpr int kLanes = 4;

    ChaCha(const std::array<std::uint32_t, 8>& key, int rounds = 12);
    static ChaCha from_seed(std::uint64_t seed) { return ChaCha(pcg32_key(seed)); }

    // The next keystream word (block word 0, 1, ..., 15, then the next block).
    std::uint32_t next_u32() {
        if (pos_ == kWords) refill();
        return buffer_[pos_++];
    }
    // Two consecutive words, the earlier one low.
    std::uint64_t next_u64() {
        const std::uint64_t lo = next_u32();
        const std::uint64_t hi = next_u32();
        return lo | (hi << 32);
    }
    // Uniform in [0, 1): the top 53 bits of a 64-bit output, times 2^-53.
    double uniform() { return static_cast<double>(next_u64() >> 11) * 0x1p-53; }

private:
    static constexpr int kWords = 16 * kLanes;
    void refill();

    std::array<std::uint32_t, 16> state_{};
    std::uint64_t counter_ = 0;
    int rounds_;
    int pos_ = kWords;
    std::array<std::uint32_t, kWords> buffer_{};
};

}  // namespace kestrin
