#include "dec/clamped_correction.hpp"

#include <cmath>
#include <limits>

#include <Eigen/SVD>

#include "core/internal_fault.hpp"
#include "core/parallel.hpp"

namespace kestrin::dec {
namespace {

using Eigen::Index;
using Eigen::Vector3d;

Index idx(std::size_t i) { return static_cast<Index>(i); }

// Tolerances of the basis solves: the harmonic lift tighter than the
// stream solve it feeds.
constexpr double kHarmonicTol = 1e-12;
constexpr double kBasisTol = 1e-10;
// Singular values at or below this are dropped by the least-squares solve.
constexpr double kSingularCutoff = 1e-12;

// The unit inward direction at each wall vertex: the mean of (centroid -
// vertex) over its triangles, normalised; zero where that mean vanishes.
Eigen::Matrix3Xd inward_directions(const Eigen::Matrix3Xd& p, const Mesh& mesh, const std::vector<std::size_t>& wall) {
    Eigen::Matrix3Xd d = Eigen::Matrix3Xd::Zero(3, idx(wall.size()));
    for (std::size_t i = 0; i < wall.size(); ++i) {
        const std::size_t w = wall[i];
        Vector3d sum = Vector3d::Zero();
        for (std::size_t t : mesh.vertex_triangles[w]) {
            const Triangle& tri = mesh.triangles[t];
            const Vector3d centroid = (p.col(idx(tri[0])) + p.col(idx(tri[1])) + p.col(idx(tri[2]))) / 3.0;
            sum += centroid - p.col(idx(w));
        }
        const std::size_t count = mesh.vertex_triangles[w].size();
        if (count > 0) sum /= static_cast<double>(count);
        const double len = sum.norm();
        if (len > 1e-30) d.col(idx(i)) = sum / len;
    }
    return d;
}

}  // namespace

ClampedCorrection::ClampedCorrection(const PoissonSolver& vorticity, const PoissonSolver& stream,
                                     const Eigen::Matrix3Xd& p, const Mesh& mesh, const EdgeSlopes& edges,
                                     const GradientFrames& frames, const std::vector<std::size_t>& wall)
    : wall_(wall), inward_(inward_directions(p, mesh, wall)) {
    const std::size_t n = mesh.n_vertices();
    const std::size_t k = wall.size();
    require(k > 0, "the clamped correction needs a wall");
    basis_.resize(idx(n), idx(k));
    m_.resize(idx(k), idx(k));
    nonzero_.resize(k);

    // One set of work vectors per chunk, made before the loop (its body may
    // not allocate: it must not throw).
    struct ChunkWork {
        CgWorkspace ws;
        Eigen::VectorXd values, lift, g;
    };
    // A column is two warm-started Poisson solves: tens of nanoseconds per
    // vertex at the least.
    const std::size_t chunks = parallel_chunks(k, k, 20.0 * static_cast<double>(n));
    std::vector<ChunkWork> work(chunks);
    for (ChunkWork& c : work) {
        c.ws.resize(n);
        c.values = Eigen::VectorXd::Zero(idx(n));
        c.lift = Eigen::VectorXd::Zero(idx(n));
        c.g = Eigen::VectorXd::Zero(idx(n));
    }
    const Eigen::VectorXd zero = Eigen::VectorXd::Zero(idx(n));
    parallel_for_chunk_count(k, chunks, [&](const Chunk& chunk) noexcept {
        ChunkWork& c = work[chunk.index];
        for (std::size_t j = chunk.begin; j < chunk.end; ++j) {
            c.values[idx(wall[j])] = 1.0;
            vorticity.solve_with_boundary_into(zero, c.values, kHarmonicTol, c.lift, c.ws);
            c.values[idx(wall[j])] = 0.0;
            stream.solve_into(c.lift, c.g, false, kBasisTol, c.ws);
            basis_.col(idx(j)) = c.g;
            wall_slopes(c.g, mesh, edges, frames, m_.col(idx(j)));
        }
    });

    lu_.compute(m_);
    // PartialPivLU goes on past a zero pivot without saying so; the U
    // diagonal tells.
    least_squares_ = (lu_.matrixLU().diagonal().array() == 0.0).any();
    if (least_squares_) {
        const Eigen::BDCSVD<Eigen::MatrixXd> svd(m_, Eigen::ComputeThinU | Eigen::ComputeThinV);
        singular_values_ = svd.singularValues();
        svd_u_ = svd.matrixU();
        svd_v_ = svd.matrixV();
        inverse_singular_ = Eigen::VectorXd::Zero(singular_values_.size());
        for (Index i = 0; i < singular_values_.size(); ++i)
            if (singular_values_[i] > kSingularCutoff) inverse_singular_[i] = 1.0 / singular_values_[i];
        projected_.resize(singular_values_.size());
    } else {
        singular_values_ = Eigen::BDCSVD<Eigen::MatrixXd>(m_).singularValues();
    }
    const double smallest = singular_values_[singular_values_.size() - 1];
    condition_ = smallest > 0.0 ? singular_values_[0] / smallest : std::numeric_limits<double>::infinity();
    rhs_.resize(idx(k));
    weights_.resize(idx(k));
}

void ClampedCorrection::wall_slopes(const Eigen::Ref<const Eigen::VectorXd>& f, const Mesh& mesh,
                                    const EdgeSlopes& edges, const GradientFrames& frames,
                                    Eigen::Ref<Eigen::VectorXd> out) const {
    for (std::size_t i = 0; i < wall_.size(); ++i)
        out[idx(i)] = gradient_at(edges, frames, mesh, f, wall_[i]).dot(inward_.col(idx(i)));
}

void ClampedCorrection::apply(Eigen::VectorXd& psi, const Mesh& mesh, const EdgeSlopes& edges,
                              const GradientFrames& frames) {
    wall_slopes(psi, mesh, edges, frames, rhs_);
    rhs_ = -rhs_;
    if (least_squares_) {
        projected_.noalias() = svd_u_.transpose() * rhs_;
        projected_.array() *= inverse_singular_.array();
        weights_.noalias() = svd_v_ * projected_;
    } else {
        weights_.noalias() = lu_.solve(rhs_);
    }
    add_weighted_basis(psi);
}

void ClampedCorrection::add_weighted_basis(Eigen::VectorXd& psi) const {
    // psi += sum_j c_j g_j with the terms added one after another, a zero
    // weight skipped. Four columns at a time, ((psi + c_a g_a) + c_b g_b) ...
    // keeps that order for every value while reading psi a quarter as often.
    // Each value gets the same sum however the rows are shared out, so the
    // threads split the rows and every thread count gives the same bits; the
    // n x k basis is read once per call.
    std::size_t m = 0;
    for (Index j = 0; j < weights_.size(); ++j)
        if (weights_[j] != 0.0) nonzero_[m++] = j;
    const std::size_t n = static_cast<std::size_t>(psi.size());
    // About half a nanosecond per row and column: a multiply and an add on
    // streamed columns.
    parallel_for_chunks(n, n, 0.5 * static_cast<double>(m), [&](const Chunk& chunk) noexcept {
        const auto lo = static_cast<Index>(chunk.begin), len = static_cast<Index>(chunk.end - chunk.begin);
        auto out = psi.segment(lo, len).array();
        auto col = [&](std::size_t t) { return basis_.col(nonzero_[t]).segment(lo, len).array(); };
        auto w = [&](std::size_t t) { return weights_[nonzero_[t]]; };
        std::size_t t = 0;
        for (; t + 4 <= m; t += 4)
            out = (((out + w(t) * col(t)) + w(t + 1) * col(t + 1)) + w(t + 2) * col(t + 2)) + w(t + 3) * col(t + 3);
        for (; t < m; ++t) out = out + w(t) * col(t);
    });
}

}  // namespace kestrin::dec
