#include "topology/braid_entropy.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <Eigen/Dense>

#include "core/internal_fault.hpp"

namespace kestrin::topology {
namespace {

// Entries grow like rho^L, and a plain product overflows after a few
// thousand generators. One generator at most triples the largest entry
// (|2a + b|, |a + 2b| <= 3 max), so a bound tripled per generator tells when
// the true maximum may have passed 2^256; then the whole matrix is scaled by
// the power of two 2^-e that brings its largest entry into [1/2, 1), which
// is exact, and e is added to the matrix's scale. Until the first rescale the
// product is bit for bit the dense one. The bound 2^256 keeps re^2 + im^2 of
// every eigenvalue finite at the end.
constexpr double kRescaleAbove = 0x1p256;

void rescale(Eigen::MatrixXd& m, std::int64_t& scale_log2, double& bound) {
    const double top = m.cwiseAbs().maxCoeff();
    if (!(top > 0.0) || !std::isfinite(top)) {
        bound = top;
        return;
    }
    const int e = std::ilogb(top) + 1;
    m *= std::ldexp(1.0, -e);
    scale_log2 += e;
    bound = std::ldexp(top, -e);
}

}  // namespace

BurauRadius burau_spectral_radius_minus1(const BraidWord& word) {
    // The generators touch rows and columns 0..k only, so M is the identity
    // outside the leading (k_max + 1) block. The eigenvalues outside the block
    // are 1, which never raises the radius above the threshold of the
    // entropy, so the block alone is multiplied and solved: a word on a
    // million strands that uses sigma_1 and sigma_2 costs a 3 by 3 matrix.
    std::uint32_t k_max = 0;
    for (const Generator& g : word.generators()) {
        if (g.index == 0 || g.index >= word.n_strands()) throw InternalFault("Matrix index out of bounds.");
        k_max = std::max(k_max, g.index);
    }
    if (k_max == 0) return {};
    const Eigen::Index b = static_cast<Eigen::Index>(k_max) + 1;
    Eigen::MatrixXd m = Eigen::MatrixXd::Identity(b, b);
    std::int64_t scale_log2 = 0;
    double bound = 1.0;
    for (const Generator& g : word.generators()) {
        // M G changes only columns k-1 and k: with a = M[:, k-1], b = M[:, k],
        // sigma_k gives (2a + b, -a), its inverse (-b, a + 2b). Each entry is
        // the dense product's sum with its zero terms dropped, which is exact.
        const Eigen::Index k = static_cast<Eigen::Index>(g.index);
        double* a = m.col(k - 1).data();
        double* c = m.col(k).data();
        if (!g.inverse) {
            for (Eigen::Index i = 0; i < b; ++i) {
                const double ai = a[i], ci = c[i];
                a[i] = 2.0 * ai + ci;
                c[i] = -ai;
            }
        } else {
            for (Eigen::Index i = 0; i < b; ++i) {
                const double ai = a[i], ci = c[i];
                a[i] = -ci;
                c[i] = ai + 2.0 * ci;
            }
        }
        bound *= 3.0;
        if (bound > kRescaleAbove) rescale(m, scale_log2, bound);
    }
    Eigen::EigenSolver<Eigen::MatrixXd> solver(m, /*computeEigenvectors=*/false);
    if (solver.info() != Eigen::Success) throw InternalFault("Burau matrix: eigenvalue solver did not converge");
    double rho = 0.0;
    for (const auto& z : solver.eigenvalues()) {
        const double modulus = std::sqrt(z.real() * z.real() + z.imag() * z.imag());
        if (modulus > rho) rho = modulus;  // false for NaN, which is skipped
    }
    return {rho, scale_log2};
}

double topological_entropy(const BraidWord& word) {
    const BurauRadius r = burau_spectral_radius_minus1(word);
    if (r.scale_log2 == 0) return r.rho <= 1.001 ? 0.0 : std::log(r.rho);
    const double h = std::log(r.rho) + static_cast<double>(r.scale_log2) * std::numbers::ln2;
    return h <= std::log(1.001) ? 0.0 : h;
}

double BraidWord::topological_entropy() const { return kestrin::topology::topological_entropy(*this); }

}  // namespace kestrin::topology
