#include "topology/disclination_density.hpp"

#include <cmath>

#include <Eigen/Eigenvalues>
#include <Eigen/SVD>

#include "core/internal_fault.hpp"

namespace kestrin::topology {
namespace {

// The full symmetric Q at one vertex, 3x3 row-major.
std::array<double, 9> full_q(const double* v) {
    const double q11 = v[0], q12 = v[1], q13 = v[2], q22 = v[3], q23 = v[4];
    const double q33 = -(q11 + q22);
    return {q11, q12, q13, q12, q22, q23, q13, q23, q33};
}

void check_length(std::span<const double> q, const Grid3D& g) {
    require(g.empty() ? q.empty() : q.size() / 5 == g.vertices() && q.size() % 5 == 0, "q length must be nx * ny * nz");
}

bool all_finite(const Mat3& d) {
    for (double v : d)
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace

Mat3 density_at(const double* q, const Grid3D& g, std::uint64_t i, std::uint64_t j, std::uint64_t l) {
    const std::uint64_t nx = g.nx(), ny = g.ny(), nz = g.nz();
    const std::uint64_t ip = i + 1 == nx ? 0 : i + 1, im = i == 0 ? nx - 1 : i - 1;
    const std::uint64_t jp = j + 1 == ny ? 0 : j + 1, jm = j == 0 ? ny - 1 : j - 1;
    const std::uint64_t lp = l + 1 == nz ? 0 : l + 1, lm = l == 0 ? nz - 1 : l - 1;
    const std::uint64_t plus[3] = {g.index(ip, j, l), g.index(i, jp, l), g.index(i, j, lp)};
    const std::uint64_t minus[3] = {g.index(im, j, l), g.index(i, jm, l), g.index(i, j, lm)};
    const double two_dx = 2.0 * g.dx();
    // dq[k][m][a] = d_k Q_{ma}
    double dq[3][3][3];
    for (int k = 0; k < 3; ++k) {
        const auto a = full_q(q + 5 * plus[k]);
        const auto b = full_q(q + 5 * minus[k]);
        for (int m = 0; m < 3; ++m)
            for (int c = 0; c < 3; ++c) dq[k][m][c] = (a[3 * m + c] - b[3 * m + c]) / two_dx;
    }
    // For (g, m, n) and (i, k, l) cyclic permutations of (0, 1, 2):
    // D_gi = 2 sum_a (d_k Q_ma d_l Q_na - d_l Q_ma d_k Q_na).
    Mat3 d{};
    for (int gm = 0; gm < 3; ++gm) {
        const int m = (gm + 1) % 3, n = (gm + 2) % 3;
        for (int ii = 0; ii < 3; ++ii) {
            const int k = (ii + 1) % 3, ll = (ii + 2) % 3;
            double sum = 0;
            for (int a = 0; a < 3; ++a) sum += dq[k][m][a] * dq[ll][n][a] - dq[ll][m][a] * dq[k][n][a];
            d[3 * gm + ii] = 2.0 * sum;
        }
    }
    return d;
}

std::vector<double> disclination_density(std::span<const double> q, const Grid3D& g) {
    check_length(q, g);
    std::vector<double> out;
    if (g.empty()) return out;
    out.resize(9 * g.vertices());
    std::size_t k = 0;
    for (std::uint64_t i = 0; i < g.nx(); ++i)
        for (std::uint64_t j = 0; j < g.ny(); ++j)
            for (std::uint64_t l = 0; l < g.nz(); ++l, ++k) {
                const Mat3 d = density_at(q.data(), g, i, j, l);
                for (int c = 0; c < 9; ++c) out[9 * k + c] = d[c];
            }
    return out;
}

// sigma_1 = sqrt(largest eigenvalue of D^T D). D is scaled by its largest
// entry first so that D^T D neither overflows nor underflows; the closed-form
// symmetric 3x3 eigenvalues then cost a fixed, small number of operations,
// which matters because s is wanted at every vertex.
double magnitude(const Mat3& d) {
    if (!all_finite(d)) return std::nan("");
    double m = 0;
    for (double v : d) m = std::max(m, std::abs(v));
    if (m == 0) return 0;
    Eigen::Matrix3d a;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) a(r, c) = d[3 * r + c] / m;
    const Eigen::Matrix3d ata = a.transpose() * a;
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es;
    es.computeDirect(ata, Eigen::EigenvaluesOnly);
    const double top = es.eigenvalues()(2);
    return top > 0 ? m * std::sqrt(top) : 0.0;
}

Decomposition decompose(const Mat3& d) {
    Decomposition r;
    r.s = magnitude(d);
    if (!std::isfinite(r.s)) return {std::nan(""), {}, {}, 0.0};
    Eigen::Matrix3d a;
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 3; ++c) a(row, c) = d[3 * row + c];
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(a, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Matrix3d& u = svd.matrixU();
    const Eigen::Matrix3d& v = svd.matrixV();
    for (int k = 0; k < 3; ++k) {
        r.tangent[k] = v(k, 0);
        r.omega[k] = u(k, 0);
    }
    // The singular vectors are fixed up to a joint sign; the largest
    // component of t decides it, the later one winning a tie.
    int big = 0;
    for (int k = 1; k < 3; ++k)
        if (std::abs(r.tangent[k]) >= std::abs(r.tangent[big])) big = k;
    if (r.tangent[big] < 0)
        for (int k = 0; k < 3; ++k) {
            r.tangent[k] = -r.tangent[k];
            r.omega[k] = -r.omega[k];
        }
    if (r.s > 0) r.cos_beta = r.omega[0] * r.tangent[0] + r.omega[1] * r.tangent[1] + r.omega[2] * r.tangent[2];
    return r;
}

void magnitudes_into(std::span<const double> q, const Grid3D& g, std::vector<double>& out) {
    check_length(q, g);
    if (g.empty()) {
        out.clear();
        return;
    }
    out.resize(g.vertices());
    std::size_t k = 0;
    for (std::uint64_t i = 0; i < g.nx(); ++i)
        for (std::uint64_t j = 0; j < g.ny(); ++j)
            for (std::uint64_t l = 0; l < g.nz(); ++l, ++k) out[k] = magnitude(density_at(q.data(), g, i, j, l));
}

std::vector<double> disclination_magnitude(std::span<const double> q, const Grid3D& g) {
    std::vector<double> out;
    magnitudes_into(q, g, out);
    return out;
}

std::vector<double> cos_beta_field(std::span<const double> q, const Grid3D& g) {
    check_length(q, g);
    std::vector<double> out;
    if (g.empty()) return out;
    out.resize(g.vertices());
    std::size_t k = 0;
    for (std::uint64_t i = 0; i < g.nx(); ++i)
        for (std::uint64_t j = 0; j < g.ny(); ++j)
            for (std::uint64_t l = 0; l < g.nz(); ++l, ++k)
                out[k] = decompose(density_at(q.data(), g, i, j, l)).cos_beta;
    return out;
}

}  // namespace kestrin::topology
