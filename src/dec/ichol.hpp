#pragma once
// Incomplete Cholesky factor with zero fill, IC(0), of a symmetric matrix
// given by its entries: L keeps exactly the pattern of the lower triangle,
// and L L^T matches the matrix on that pattern. When the plain factor breaks
// down (a non-positive pivot) the diagonal is scaled by 1 + alpha, alpha
// = 1e-3, 2e-3, 4e-3, ... up to 1048576, which makes it diagonally dominant
// enough to factor.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include <Eigen/Core>

namespace kestrin::dec {

struct MatrixTriple {
    std::size_t row, col;
    double value;
};

// The lower triangle of a matrix in row-compressed form: columns ascending in
// each row, duplicates summed, the diagonal last (a zero one appended where a
// row has none).
struct LowerRows {
    std::size_t n = 0;
    std::vector<std::size_t> start;  // n + 1 row starts
    std::vector<std::size_t> col;
    std::vector<double> value;
    std::vector<double> diag;  // the summed diagonal of each row

    // Entries above the diagonal are ignored; an index at or past n is an
    // internal fault.
    static LowerRows assemble(std::size_t n, std::span<const MatrixTriple> triples);
};

class IChol {
public:
    // The first shift that factors, or nothing past alpha = 1048576 (at most
    // 31 attempts: alpha = 0, then 1e-3 * 2^k for k = 0..29).
    static std::optional<IChol> factor(std::size_t n, std::span<const MatrixTriple> triples);
    // One attempt with the diagonal scaled by 1 + alpha (alpha = 0: as given).
    static std::optional<IChol> try_factor(const LowerRows& a, double alpha);

    // z = (L L^T)^-1 r: forward then backward substitution. z may be r
    // itself; allocates nothing once z has size n.
    void apply_into(const Eigen::VectorXd& r, Eigen::VectorXd& z) const;
    Eigen::VectorXd apply(const Eigen::VectorXd& r) const;

    std::size_t n() const { return l_.n; }
    double alpha() const { return alpha_; }
    const LowerRows& factor_rows() const { return l_; }

private:
    LowerRows l_;  // L, the diagonal last in each row
    double alpha_ = 0.0;
};

}  // namespace kestrin::dec
