#pragma once
// Per-snapshot statistics of the 2D runs.
#include <cstdint>

namespace kestrin::fd {

// The dry and hydrodynamic runs: the Q field's order and defects.
struct SnapStats {
    double time = 0;              // dt times the step index
    double mean_s = 0;            // mean scalar order parameter
    std::uint64_t n_defects = 0;  // holonomy scan at threshold pi/2
    std::uint64_t n_plus = 0;     // of those, positive charge sign
    std::uint64_t n_minus = 0;    // of those, negative charge sign
    double defect_density = 0;    // n_defects over the domain area
};

// The BECH run: the same, plus the lipid fraction phi.
struct BechStats : SnapStats {
    double mean_phi = 0;
    double phi_variance = 0;
    double mean_grad_phi_sq = 0;
};

}  // namespace kestrin::fd
