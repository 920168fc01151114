#pragma once
// Seeded Gaussian noise: xoshiro256++ seeded by SplitMix64, Box-Muller pairs.
#include <array>
#include <cstdint>
#include <span>

namespace kestrin {

// SplitMix64 finaliser of one 64-bit word.
std::uint64_t splitmix64_mix(std::uint64_t z);

class LangevinNoise {
public:
    // State words s_k = mix(x + k*0x9E3779B97F4A7C15), k = 1..4.
    static LangevinNoise from_seed(std::uint64_t x);
    // Seed base ^ (a * 0x5851F42D4C957F2D) ^ (b * 0x14057B7EF767814F).
    static LangevinNoise per_run_seed(std::uint64_t a, std::uint64_t b, std::uint64_t base);
    // Seed a ^ b.
    static LangevinNoise per_step_seed(std::uint64_t a, std::uint64_t b);
    // The generator of step `step` of a run seeded with `seed`: seed
    // mix(mix(seed) + step). It depends on (seed, step) alone, so a run
    // continued from step k draws what the whole run drew from k on; for one
    // seed, distinct steps get distinct seeds (mix is a bijection).
    static LangevinNoise keyed(std::uint64_t seed, std::uint64_t step);

    std::uint64_t next_u64();
    // Advances the state as n calls of next_u64 would. Every Gaussian pair
    // takes two words, so a generator advanced by 2 m words continues the
    // stream m pairs further on.
    void discard(std::uint64_t n);
    // Uniform in [0, 1): (next >> 11) * 2^-53.
    double next_uniform();
    // One Box-Muller pair (cosine, sine) of standard normals.
    std::array<double, 2> gaussian_pair();
    // Gaussian numbers of standard deviation amp*sqrt(dt), written in pairs;
    // an odd last element is left untouched and len < 2 draws nothing.
    void fill_pairs(std::span<double> out, double amp, double dt);
    // Five independent standard normals from three pairs (the last sine dropped).
    std::array<double, 5> fill5();

    const std::array<std::uint64_t, 4>& state() const { return s_; }

private:
    std::array<std::uint64_t, 4> s_{};
};

}  // namespace kestrin
