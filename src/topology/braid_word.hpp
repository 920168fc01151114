#pragma once
// Braid words in the Artin generators of B_n, and their extraction from
// tracked worldlines.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "topology/braid_error.hpp"
#include "topology/defect_series.hpp"
#include "topology/track.hpp"

namespace kestrin::topology {

// sigma_k exchanges the strands at positions k and k+1 (1-based); its
// inverse is the opposite crossing. The signed code is +k or -k.
struct Generator {
    std::uint32_t index = 1;
    bool inverse = false;

    std::int32_t code() const { return inverse ? -static_cast<std::int32_t>(index) : static_cast<std::int32_t>(index); }
    friend bool operator==(const Generator&, const Generator&) = default;
};

class BraidWord {
public:
    BraidWord() = default;

    // One generator per code (index |code|, inverse when negative). A code of
    // 0 or of magnitude n_strands or more is an internal fault
    // (check_codes refuses it first).
    static BraidWord from_codes(std::uint64_t n_strands, std::span<const std::int32_t> codes);
    // The braid of the worldlines tracked through `series` (track, then
    // extract_braidword). The series must pass check_series.
    static BraidWord from_frames(const DefectSeries& series);

    std::uint64_t n_strands() const { return n_strands_; }
    const std::vector<Generator>& generators() const { return generators_; }
    std::size_t len() const { return generators_.size(); }

    // p[i] is the final position of the strand that starts at position i.
    std::vector<std::uint64_t> permutation() const;
    // +1 per sigma_k, -1 per inverse; summed in 64 bits, so no word overflows it.
    std::int64_t exponent_sum() const;
    // The shortest q <= L/2 with g[j] = g[j mod q] for every j < L (L need
    // not be a multiple of q), as signed codes; the whole word when none.
    std::vector<std::int32_t> fundamental_period() const;
    std::vector<std::int32_t> codes() const;
    // log of the dilatation from the Burau representation at t = -1 (braid_entropy.cpp).
    double topological_entropy() const;
    // "{sigma_1 sigma_2^-1}"; the empty word is "{}".
    std::string to_string() const;

    friend bool operator==(const BraidWord&, const BraidWord&) = default;

private:
    friend BraidWord extract_braidword(const std::vector<Worldline>& lines);
    std::vector<Generator> generators_;
    std::uint64_t n_strands_ = 1;
};

// Refuses what from_codes would fault on, in order: n_strands = 0 ("n_strands
// must be >= 1"), then the first code c with c = 0 or |c| >= n_strands
// ("generator code {} out of range for {} strands (need 1 <= |code| <
// n_strands)"). |c| is taken in 64 bits, so the most negative code is
// refused rather than wrapped.
std::expected<void, BraidError> check_codes(std::uint64_t n_strands, std::span<const std::int32_t> codes);

// The braid of n worldlines projected on the x axis. n <= 1 gives the empty
// word on one strand. Frames where two strands share an x or a y are skipped
// (the crossing order is ambiguous there); the first frame kept sets the
// reference left-to-right order; each later frame whose order differs emits
// the exchanges that bubble the reference into it, position by position,
// sigma_{m+1} when the strand moving left is the higher in y at that frame
// and sigma_{m+1}^-1 otherwise. A strand leaving through the periodic
// boundary jumps in x and is read as crossing every strand it jumps over.
BraidWord extract_braidword(const std::vector<Worldline>& lines);

}  // namespace kestrin::topology
