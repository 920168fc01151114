/*
 * Computes, for each boundary vertex of a confined mesh, the outward wall-normal angle, the
 * anchored (Qxx, Qxy) pair and the anchored director from the stored inward normals, keeping the
 * order of boundary_normals.
 */
#include "confined/anchoring.hpp"

namespace kestrin::confined {

std::vector<double> wall_normal_angles(const mesh::ConfinedMesh2& mesh) {
    std::vector<double> theta(mesh.boundary_normals.size());
    for (std::size_t k = 0; k < theta.size(); ++k) theta[k] = wall_normal_angle(mesh.boundary_normals[k]);
    return theta;
}

std::vector<std::array<double, 2>> anchoring_q(const mesh::ConfinedMesh2& mesh, double q_anchor, double s0) {
    std::vector<std::array<double, 2>> q(mesh.boundary_normals.size());
    // For example, inward normal (0, 1) gives theta = -pi/2; at q_anchor = 1 that yields (s0/2,
    // 0), a director along the wall.
    for (std::size_t k = 0; k < q.size(); ++k)
        q[k] = anchored_q(wall_normal_angle(mesh.boundary_normals[k]), q_anchor, s0);
    return q;
}

std::vector<dec::Point2> anchoring_directors(const mesh::ConfinedMesh2& mesh, double q_anchor) {
    std::vector<dec::Point2> m(mesh.boundary_normals.size());
    for (std::size_t k = 0; k < m.size(); ++k)
        m[k] = anchored_director(wall_normal_angle(mesh.boundary_normals[k]), q_anchor);
    return m;
}

}  // namespace kestrin::confined
