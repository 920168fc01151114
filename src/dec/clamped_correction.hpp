#pragma once
// The no-slip (clamped) wall by a capacitance-matrix correction of the
// free-slip stream function.
//
// The free-slip psi has psi = 0 on the wall but a normal slope. For each of
// the k wall vertices w_j the basis function g_j solves
//   Laplacian h_j = 0, h_j = [w = w_j] on the wall   (a discrete harmonic function),
//   Laplacian g_j = h_j, g_j = 0 on the wall,
// so g_j is biharmonic, vanishes on the wall and only changes the vorticity's
// wall values. The weights c of psi + sum_j c_j g_j make the slope along the
// inward direction d_i zero at every wall vertex: M c = -(grad psi(w_i) . d_i)
// with M(i, j) = grad g_j(w_i) . d_i. M is factored once (LU with partial
// pivoting); when that has an exactly zero pivot the system is solved in the
// least-squares sense by the singular value decomposition instead, dropping
// singular values at or below 1e-12.
#include <cstddef>
#include <vector>

#include <Eigen/Core>
#include <Eigen/LU>

#include "dec/edge_slopes.hpp"
#include "dec/mesh.hpp"
#include "dec/poisson.hpp"
#include "dec/surface_stokes.hpp"

namespace kestrin::dec {

class ClampedCorrection {
public:
    // Builds the k basis functions (the pairs of solves run in parallel
    // chunks, each column computed alone, so the bits do not depend on the
    // thread count), M, its LU factors and its singular values. `wall` is
    // not empty; both solvers are pinned on it.
    ClampedCorrection(const PoissonSolver& vorticity, const PoissonSolver& stream, const Eigen::Matrix3Xd& p,
                      const Mesh& mesh, const EdgeSlopes& edges, const GradientFrames& frames,
                      const std::vector<std::size_t>& wall);

    // psi += sum_j c_j g_j with the weights that clamp the wall. Allocates nothing.
    void apply(Eigen::VectorXd& psi, const Mesh& mesh, const EdgeSlopes& edges, const GradientFrames& frames);

    // Largest over smallest singular value of M; +infinity when the
    // smallest is 0.
    double condition_number() const { return condition_; }
    const Eigen::MatrixXd& basis() const { return basis_; }     // n x k, column j = g_j
    const Eigen::MatrixXd& matrix() const { return m_; }        // M
    const Eigen::Matrix3Xd& inward() const { return inward_; }  // d_i per wall vertex
    bool least_squares() const { return least_squares_; }

private:
    void add_weighted_basis(Eigen::VectorXd& psi) const;
    // The columns with a non-zero weight in the current call (k slots, sized once).
    mutable std::vector<Eigen::Index> nonzero_;
    // The slope of f along d_i at each wall vertex into out.
    void wall_slopes(const Eigen::Ref<const Eigen::VectorXd>& f, const Mesh& mesh, const EdgeSlopes& edges,
                     const GradientFrames& frames, Eigen::Ref<Eigen::VectorXd> out) const;

    std::vector<std::size_t> wall_;
    Eigen::Matrix3Xd inward_;
    Eigen::MatrixXd basis_;
    Eigen::MatrixXd m_;
    Eigen::PartialPivLU<Eigen::MatrixXd> lu_;
    Eigen::VectorXd singular_values_;
    double condition_ = 0.0;
    // The pseudo-inverse V diag(1/s) U^T, only when the LU has a zero pivot.
    bool least_squares_ = false;
    Eigen::MatrixXd svd_u_, svd_v_;
    Eigen::VectorXd inverse_singular_;
    // Work: the wall slopes, the weights, and the projection U^T r.
    Eigen::VectorXd rhs_, weights_, projected_;
};

}  // namespace kestrin::dec
