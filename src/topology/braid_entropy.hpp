#pragma once
// Topological entropy of a braid from its Burau representation at t = -1.
#include <cstdint>

#include "topology/braid_word.hpp"

namespace kestrin::topology {

// Spectral radius of the Burau matrix, held as rho * 2^scale_log2 so that
// words of any length stay finite.
struct BurauRadius {
    double rho = 1.0;
    std::int64_t scale_log2 = 0;
};

// M = G_1 G_2 ... G_L with G_k the identity except the block on rows and
// columns k-1, k (0-based): [[2, -1], [1, 0]] for sigma_k (the unreduced
// Burau block [[1-t, t], [1, 0]] at t = -1) and [[0, 1], [-1, 2]] for its
// inverse. See braid_entropy.cpp for the renormalisation and the block
// reduction.
BurauRadius burau_spectral_radius_minus1(const BraidWord& word);

// ln rho + scale_log2 ln 2, or 0 when that does not exceed ln 1.001 (a
// radius within 0.1% of 1 reads as a periodic or reducible braid).
double topological_entropy(const BraidWord& word);

}  // namespace kestrin::topology
