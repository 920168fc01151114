// Velocity gradients from the stream function: at each vertex a weighted
// least-squares Taylor fit of psi over the 2-ring,
//     psi_j - psi_i ~ psi_x dx + psi_y dy + psi_xx dx^2/2 + psi_xy dx dy + psi_yy dy^2/2,
// weights 1/|d|^2. The normal equations depend only on the geometry, so they
// are eliminated once at build; a call only forms the right-hand sides.
#include <cmath>
#include <utility>

#include "confined/ldg_problem.hpp"
#include "core/internal_fault.hpp"

namespace kestrin::confined {

namespace {
constexpr double kNearFloor = 1e-30;
constexpr double kPivotFloor = 1e-14;

// The fit basis at displacement d, and its weight; false for a neighbour on
// top of the vertex.
bool basis(dec::Point2 d, std::array<double, 5>& phi, double& w) {
    const double d2 = d.x * d.x + d.y * d.y;
    if (d2 < kNearFloor) return false;
    w = 1.0 / d2;
    phi = {d.x, d.y, d.x * d.x / 2.0, d.x * d.y, d.y * d.y / 2.0};
    return true;
}
}  // namespace

void LdgProblem::build_psi_fits() {
    const dec::Mesh& m = mesh_.mesh;
    psi_fit_.assign(m.n_vertices(), {});
    for (std::size_t i = 0; i < m.n_vertices(); ++i) {
        PsiFit& f = psi_fit_[i];
        auto& a = f.lu;
        std::array<double, 5> phi{};
        double w = 0.0;
        for (std::size_t j : neighbours_[i]) {
            if (!basis(m.vertices[j] - m.vertices[i], phi, w)) continue;
            for (std::size_t r = 0; r < 5; ++r)
                for (std::size_t c = 0; c < 5; ++c) a[r * 5 + c] += w * phi[r] * phi[c];
        }
        // Gaussian elimination with partial pivoting (a later row wins only
        // when strictly larger); the multipliers are kept below the diagonal.
        f.ok = true;
        for (std::size_t k = 0; k < 5 && f.ok; ++k) {
            std::size_t p = k;
            for (std::size_t r = k + 1; r < 5; ++r)
                if (std::abs(a[r * 5 + k]) > std::abs(a[p * 5 + k])) p = r;
            if (std::abs(a[p * 5 + k]) < kPivotFloor) {
                f.ok = false;
                break;
            }
            f.swap[k] = static_cast<std::uint8_t>(p);
            if (p != k)
                for (std::size_t c = 0; c < 5; ++c) std::swap(a[p * 5 + c], a[k * 5 + c]);
            for (std::size_t r = k + 1; r < 5; ++r) {
                const double l = a[r * 5 + k] / a[k * 5 + k];
                for (std::size_t c = k + 1; c < 5; ++c) a[r * 5 + c] -= l * a[k * 5 + c];
                a[r * 5 + k] = l;
            }
        }
    }
}

void LdgProblem::velocity_gradients_from_psi(const Eigen::VectorXd& psi, VertexGradients& G) const {
    require(psi.size() == static_cast<Eigen::Index>(n()), "velocity_gradients_from_psi: field of the wrong size");
    const dec::Mesh& m = mesh_.mesh;
    G.resize(4, psi.size());
    for (std::size_t i = 0; i < psi_fit_.size(); ++i) {
        const auto col = static_cast<Eigen::Index>(i);
        G.col(col).setZero();
        const PsiFit& f = psi_fit_[i];
        if (!f.ok) continue;
        std::array<double, 5> b{}, phi{};
        double w = 0.0;
        for (std::size_t j : neighbours_[i]) {
            if (!basis(m.vertices[j] - m.vertices[i], phi, w)) continue;
            const double dpsi = psi[static_cast<Eigen::Index>(j)] - psi[col];
            for (std::size_t r = 0; r < 5; ++r) b[r] += w * phi[r] * dpsi;
        }
        // Whole rows were swapped at build, multipliers included (P A = L U):
        // the row swaps in order, then L, then back substitution with U. Each
        // entry of b sees the same operations as in eliminating the
        // augmented system.
        const auto& a = f.lu;
        for (std::size_t k = 0; k < 5; ++k) std::swap(b[k], b[f.swap[k]]);
        for (std::size_t k = 0; k < 5; ++k)
            for (std::size_t r = k + 1; r < 5; ++r) b[r] -= a[r * 5 + k] * b[k];
        std::array<double, 5> x{};
        for (std::size_t r = 5; r-- > 0;) {
            double s = b[r];
            for (std::size_t c = r + 1; c < 5; ++c) s -= a[r * 5 + c] * x[c];
            x[r] = s / a[r * 5 + r];
        }
        // u = (-psi_y, psi_x): (du_x/dx, du_y/dx, du_x/dy, du_y/dy).
        const double pxx = x[2], pxy = x[3], pyy = x[4];
        G(0, col) = -pxy;
        G(1, col) = pxx;
        G(2, col) = -pyy;
        G(3, col) = pxy;
    }
}

}  // namespace kestrin::confined
