#include "core/chacha.hpp"

namespace kestrin {

namespace {
constexpr std::uint32_t rotr(std::uint32_t v, unsigned c) { return (v >> (c & 31u)) | (v << ((32u - c) & 31u)); }
}  // namespace

std::array<std::uint32_t, 8> pcg32_key(std::uint64_t seed) {
    std::array<std::uint32_t, 8> key{};
    std::uint64_t s = seed;
    for (auto& w : key) {
        s = s * 6364136223846793005ull + 11634580027462260723ull;
        w = rotr(static_cast<std::uint32_t>((s >> 45) ^ (s >> 27)), static_cast<unsigned>(s >> 59));
    }
    return key;
}

ChaCha::ChaCha(const std::array<std::uint32_t, 8>& key, int rounds) : rounds_(rounds) {
    // "expand 32-byte k", the key, then counter (words 12-13) and nonce (14-15).
    state_[0] = 0x61707865u;
    state_[1] = 0x3320646eu;
    state_[2] = 0x79622d32u;
    state_[3] = 0x6b206574u;
    for (int i = 0; i < 8; ++i) state_[static_cast<std::size_t>(4 + i)] = key[static_cast<std::size_t>(i)];
}

void ChaCha::refill() {
    // One vector per state word, one lane per block: the rounds run across
    // kLanes blocks at once (GCC vector extension; plain SSE2 splits it).
    using V = std::uint32_t __attribute__((vector_size(4 * kLanes)));
    V x[16], in[16];
    for (int w = 0; w < 16; ++w)
        for (int l = 0; l < kLanes; ++l) x[w][l] = state_[static_cast<std::size_t>(w)];
    for (int l = 0; l < kLanes; ++l) {
        const std::uint64_t c = counter_ + static_cast<std::uint64_t>(l);
        x[12][l] = static_cast<std::uint32_t>(c);
        x[13][l] = static_cast<std::uint32_t>(c >> 32);
    }
    for (int w = 0; w < 16; ++w) in[w] = x[w];
    auto rot = [](const V& v, int c) -> V { return (v << c) | (v >> (32 - c)); };
    auto quarter = [&](int a, int b, int c, int d) {
        x[a] += x[b], x[d] = rot(x[d] ^ x[a], 16);
        x[c] += x[d], x[b] = rot(x[b] ^ x[c], 12);
        x[a] += x[b], x[d] = rot(x[d] ^ x[a], 8);
        x[c] += x[d], x[b] = rot(x[b] ^ x[c], 7);
    };
    // A double round: four column rounds, then four diagonal rounds.
    for (int r = 0; r < rounds_; r += 2) {
        quarter(0, 4, 8, 12);
        quarter(1, 5, 9, 13);
        quarter(2, 6, 10, 14);
        quarter(3, 7, 11, 15);
        quarter(0, 5, 10, 15);
        quarter(1, 6, 11, 12);
        quarter(2, 7, 8, 13);
        quarter(3, 4, 9, 14);
    }
    for (int w = 0; w < 16; ++w) x[w] += in[w];
    for (int l = 0; l < kLanes; ++l)
        for (int w = 0; w < 16; ++w) buffer_[static_cast<std::size_t>(l * 16 + w)] = x[w][l];
    counter_ += kLanes;
    pos_ = 0;
}

}  // namespace kestrin
