#pragma once
// A complete sparse Cholesky factor of K + sigma M on the free vertices and
// the identity on pinned ones, used as the preconditioner of the Poisson
// iteration. sigma, a small multiple of the mean K_jj / m_j, makes the matrix
// definite even without pins (K annihilates constants); it is doubled until
// the factor exists, at most seven times.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Core>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

namespace kestrin::dec {

class ShiftedCholesky {
public:
    using RowMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor>;

    // Null when eight shifts all fail. k is the stiffness by rows, m the
    // lumped mass, is_pinned one byte per vertex.
    static std::unique_ptr<ShiftedCholesky> make(const RowMatrix& k, const Eigen::VectorXd& m,
                                                 const std::vector<std::uint8_t>& is_pinned);

    // z = (L L^T)^-1 r through the fill-reducing permutation; z may not be r.
    // Allocates nothing once z has size n.
    void apply_into(const Eigen::VectorXd& r, Eigen::VectorXd& z) const;

    std::size_t n() const { return n_; }
    double sigma() const { return sigma_; }

private:
    using Factor = Eigen::SimplicialLLT<Eigen::SparseMatrix<double>, Eigen::Lower, Eigen::AMDOrdering<int>>;
    std::size_t n_ = 0;
    double sigma_ = 0.0;
    Factor llt_;
    // One index per cycle of the permutation, to undo it in place.
    std::vector<int> cycle_leaders_;
};

}  // namespace kestrin::dec
