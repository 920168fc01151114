#pragma once
// The scalar Laplace-Beltrami operator L = star0^-1 d0^T star1 d0 and the
// operators it is built from, assembled once per mesh.
#include <expected>

#include "dec/dec_error.hpp"
#include "dec/exterior.hpp"
#include "dec/hodge.hpp"
#include "dec/mesh.hpp"

namespace kestrin::dec {

// L from d0 and the first two stars; (L f)_i = (1/star0_i) sum_ij star1_ij (f_i - f_j).
SparseMatrix assemble_scalar_laplacian(const ExteriorDerivative& ext, const HodgeStar& hodge);

struct Operators {
    SparseMatrix laplace_beltrami;
    ExteriorDerivative ext;
    HodgeStar hodge;
    Eigen::VectorXd star0;  // the lumped vertex mass
    Eigen::VectorXd star1;  // the edge weights

    static std::expected<Operators, DecError> from_mesh_generic(const Mesh& mesh);
    // L f; f must have n_vertices entries.
    std::expected<Eigen::VectorXd, DecError> apply_laplace_beltrami(const Eigen::VectorXd& f) const;
};

}  // namespace kestrin::dec
