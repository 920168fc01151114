#pragma once
// Exterior derivatives of a triangle mesh: d0 (vertices -> edges) and d1
// (edges -> triangles), compressed-sparse-column.
#include <Eigen/SparseCore>

#include "dec/mesh.hpp"

namespace kestrin::dec {

using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor>;

struct ExteriorDerivative {
    SparseMatrix d0;  // n_edges x n_vertices: -1 at lo, +1 at hi
    SparseMatrix d1;  // n_triangles x n_edges: the side signs

    static ExteriorDerivative from_mesh_sparse_generic(const Mesh& mesh);
};

}  // namespace kestrin::dec
