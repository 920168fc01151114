#pragma once
// Diagonal Hodge stars with circumcentric duals: star0 (barycentric vertex
// areas), star1 (dual over primal edge length), star2 (inverse areas).
#include <Eigen/Core>

#include "dec/mesh.hpp"

namespace kestrin::dec {

struct HodgeStar {
    Eigen::VectorXd star0;  // n_vertices
    Eigen::VectorXd star1;  // n_edges
    Eigen::VectorXd star2;  // n_triangles

    // Built star2, star0, star1 in that order.
    static HodgeStar from_mesh(const Mesh& mesh);
    // 1/x entry by entry, 0 where |x| <= 1e-30; k = 0, 1 or 2.
    Eigen::VectorXd star_k_inv(int k) const;
};

}  // namespace kestrin::dec
