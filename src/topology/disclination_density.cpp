/*
 * Computes the disclination density tensor D at grid vertices from periodic central differences of
 * the five-component Q field, together with its magnitude s and its factorisation into tangent,
 * rotation vector and cos beta. density_at is the per-vertex kernel: disclination_density and
 * cos_beta_field call it serially in storage order, while magnitudes_into hands rows of nz
 * vertices to magnitude_rows across threads. Every whole-grid entry point runs check_length before
 * indexing q.
 */
#include "topology/disclination_density.hpp"

#include <cmath>

#include <Eigen/SVD>

#include "core/internal_fault.hpp"
#include "core/parallel.hpp"
#include "topology/density_formula.hpp"
#include "topology/magnitude_rows.hpp"

namespace kestrin::topology {
namespace {

void check_length(std::span<const double> q, const Grid3D& g) {
    // Comparing q.size() / 5 with the vertex count, with the remainder tested apart, avoids
    // multiplying the vertex count by 5; a 4x4x4 grid needs exactly 320 values.
    require(g.empty() ? q.empty() : q.size() / 5 == g.vertices() && q.size() % 5 == 0, "q length must be nx * ny * nz");
}

bool all_finite(const Mat3& d) {
    for (double v : d)
        if (!std::isfinite(v)) return false;
    return true;
}

// Cost of s at one vertex on one core: about 300 floating-point operations
// at vector width, 19 divisions, and atan2 and cos from the C library.
constexpr double kMagnitudeNsPerVertex = 30.0;

}  // namespace

Mat3 density_at(const double* q, const Grid3D& g, std::uint64_t i, std::uint64_t j, std::uint64_t l) {
    const std::uint64_t nx = g.nx(), ny = g.ny(), nz = g.nz();
    // Neighbours wrap across the periodic faces: on nx = 8, i = 7 gives ip = 0 and i = 0 gives im
    // = 7; on an axis of one vertex both are i itself.
    const std::uint64_t ip = i + 1 == nx ? 0 : i + 1, im = i == 0 ? nx - 1 : i - 1;
    const std::uint64_t jp = j + 1 == ny ? 0 : j + 1, jm = j == 0 ? ny - 1 : j - 1;
    const std::uint64_t lp = l + 1 == nz ? 0 : l + 1, lm = l == 0 ? nz - 1 : l - 1;
    const std::uint64_t plus[3] = {g.index(ip, j, l), g.index(i, jp, l), g.index(i, j, lp)};
    const std::uint64_t minus[3] = {g.index(im, j, l), g.index(i, jm, l), g.index(i, j, lm)};
    const double two_dx = 2.0 * g.dx();
    double dq[3][6];
    for (int k = 0; k < 3; ++k) {
        const double* a = q + 5 * plus[k];
        const double* b = q + 5 * minus[k];
        const double pa[5] = {a[0], a[1], a[2], a[3], a[4]}, mb[5] = {b[0], b[1], b[2], b[3], b[4]};
        sym_difference<true>(pa, mb, two_dx, 0.0, dq[k]);
    }
    double d[9];
    density_from(dq, d);
    Mat3 out;
    // d comes back row-major in the same 3g + i layout as Mat3, so it is copied entry for entry.
    for (int c = 0; c < 9; ++c) out[c] = d[c];
    return out;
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

double magnitude(const Mat3& d) {
    // The finiteness test comes first so that a D with NaN or infinity never reaches the shared
    // magnitude formula.
    if (!all_finite(d)) return std::nan("");
    const double in[9] = {d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8]};
    return magnitude_lanes<ScalarMagnitudeOps>(in).s;
}

Decomposition decompose(const Mat3& d) { return decompose(d, magnitude(d)); }

Decomposition decompose(const Mat3& d, double s) {
    Decomposition r;
    r.s = s;
    // The test is on the s passed in, so a caller's NaN s also skips the decomposition even when d
    // is finite.
    if (!std::isfinite(r.s)) return {std::nan(""), {}, {}, 0.0};
    Eigen::Matrix3d a;
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 3; ++c) a(row, c) = d[3 * row + c];
    // Eigen sorts singular values in decreasing order, so column 0 of V and U belongs to the
    // largest one, s.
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
    // With >=, t = (0.6, -0.6, 0.53) picks index 1 over the tied index 0, and its negative sign
    // flips t and Omega together.
    for (int k = 1; k < 3; ++k)
        if (std::abs(r.tangent[k]) >= std::abs(r.tangent[big])) big = k;
    if (r.tangent[big] < 0)
        for (int k = 0; k < 3; ++k) {
            r.tangent[k] = -r.tangent[k];
            r.omega[k] = -r.omega[k];
        }
    // s was checked finite above, so cos_beta stays 0 only for s <= 0.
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
    const std::size_t rows = static_cast<std::size_t>(g.nx() * g.ny());
    double* o = out.data();
    // The cost hint is per row of nz vertices, e.g. 30 ns times 64 for nz = 64, which the chunking
    // weighs against thread overhead.
    parallel_for_chunks(rows, kMaxChunks, kMagnitudeNsPerVertex * static_cast<double>(g.nz()),
                        [&](const Chunk& c) noexcept { magnitude_rows(q.data(), g, o, c.begin, c.end); });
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
