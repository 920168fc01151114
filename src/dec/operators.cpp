/*
 * Builds the vertex Laplace-Beltrami matrix from d0 and the Hodge stars, and applies it to a
 * vertex field. from_mesh_generic forms d0 and the stars first, then L from them, then keeps
 * copies of star0 and star1 beside them. apply_laplace_beltrami walks L column by column, so each
 * y_i is summed in column order.
 */
#include "dec/operators.hpp"

#include <cmath>
#include <vector>

#include "core/internal_fault.hpp"

namespace kestrin::dec {

namespace {
// Diagonal entries with magnitude at or below this are not stored, so a weight of 0 or 1e-31
// leaves its row of the product empty.
constexpr double kFloor = 1e-30;

// Sparse diagonal holding only the entries above the floor.
SparseMatrix sparse_diagonal(const Eigen::VectorXd& v) {
    std::vector<Eigen::Triplet<double, int>> trip;
    trip.reserve(static_cast<std::size_t>(v.size()));
    for (Eigen::Index i = 0; i < v.size(); ++i)
        if (std::abs(v[i]) > kFloor) trip.emplace_back(static_cast<int>(i), static_cast<int>(i), v[i]);
    SparseMatrix d(v.size(), v.size());
    d.setFromTriplets(trip.begin(), trip.end());
    return d;
}
}  // namespace

SparseMatrix assemble_scalar_laplacian(const ExteriorDerivative& ext, const HodgeStar& hodge) {
    require(ext.d0.rows() == hodge.star1.size() && ext.d0.cols() == hodge.star0.size(),
            "exterior derivative and Hodge stars describe different meshes");
    // Scales row e of d0 by the weight of edge e; an edge whose weight is under the floor
    // contributes nothing to K.
    const SparseMatrix b = sparse_diagonal(hodge.star1) * ext.d0;
    // d0^T read off the row-compressed form of d0.
    const Eigen::SparseMatrix<double, Eigen::RowMajor> d0_rows = ext.d0;
    // K = d0^T star1 d0 is symmetric; the row scaling by star0^-1 that follows makes L symmetric
    // only when star0 is uniform.
    const SparseMatrix k = SparseMatrix(d0_rows.transpose()) * b;
    return SparseMatrix(sparse_diagonal(hodge.star_k_inv(0)) * k);
}

std::expected<Operators, DecError> Operators::from_mesh_generic(const Mesh& mesh) {
    Operators op;
    op.ext = ExteriorDerivative::from_mesh_sparse_generic(mesh);
    op.hodge = HodgeStar::from_mesh(mesh);
    op.laplace_beltrami = assemble_scalar_laplacian(op.ext, op.hodge);
    op.star0 = op.hodge.star0;
    op.star1 = op.hodge.star1;
    return op;
}

std::expected<Eigen::VectorXd, DecError> Operators::apply_laplace_beltrami(const Eigen::VectorXd& f) const {
    const auto n = static_cast<std::uint64_t>(laplace_beltrami.cols());
    // A wrong length is returned as DecLengthMismatch{expected, given}, not raised as a fault.
    if (static_cast<std::uint64_t>(f.size()) != n)
        return std::unexpected(DecLengthMismatch{n, static_cast<std::uint64_t>(f.size())});
    Eigen::VectorXd y = Eigen::VectorXd::Zero(laplace_beltrami.rows());
    for (Eigen::Index j = 0; j < laplace_beltrami.outerSize(); ++j)
        for (SparseMatrix::InnerIterator it(laplace_beltrami, j); it; ++it) y[it.row()] += it.value() * f[j];
    return y;
}

}  // namespace kestrin::dec
