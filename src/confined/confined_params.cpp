#include <cmath>

#include "confined/ldg_problem.hpp"

namespace kestrin::confined {

ConfinedParams ConfinedParams::from_lengths(double active_length, double coherence_length, std::uint64_t resolution) {
    // K sets the energy scale; the two lengths set the bulk constants through
    // xi = sqrt(K / c) and la = sqrt(K / zeta), with a = -c so that s0 = sqrt 2.
    constexpr double k = 16384.0;
    ConfinedParams p;
    p.active_length = active_length;
    p.coherence_length = coherence_length;
    p.resolution = resolution;
    p.k_frank = k;
    p.a_landau = -k / (coherence_length * coherence_length);
    p.c_landau = k / (coherence_length * coherence_length);
    p.gamma = 100.0;
    p.lambda = 1.0;
    p.zeta = k / (active_length * active_length);
    p.eta = 404.7715405015526;
    p.rho = 1.0;
    p.dt = 1e-4;
    return p;
}

double ConfinedParams::s0() const { return std::sqrt(-2.0 * a_landau / c_landau); }

QField QField::zeros(std::size_t n) {
    const auto m = static_cast<Eigen::Index>(n);
    return {Eigen::VectorXd::Zero(m), Eigen::VectorXd::Zero(m)};
}

}  // namespace kestrin::confined
