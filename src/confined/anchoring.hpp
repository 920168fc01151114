#pragma once
// Wall anchoring of the Q field on a confined mesh, the one formula that the
// run pins its wall rows to and that the mesh reports.
//
// theta is the angle of the outward wall normal at a boundary vertex,
// theta = atan2(-N_y, -N_x) for the inward unit normal N the mesher stores.
// The anchored director m is the unit vector at phi = q_anchor * theta
// turned a quarter turn, m = (sin phi, -cos phi), so that at q_anchor = 1 it
// runs along the wall (planar anchoring), and the pinned tensor is
// Q = s0 (m m^T - I/2):
//     Qxx = s0 (sin^2 phi - 1/2),   Qxy = -s0 cos phi sin phi.
#include <array>
#include <cmath>
#include <vector>

#include "mesh/confined_mesh.hpp"

namespace kestrin::confined {

inline double wall_normal_angle(dec::Point2 inward_normal) { return std::atan2(-inward_normal.y, -inward_normal.x); }

// (Qxx, Qxy) anchored where the outward normal lies at angle theta.
inline std::array<double, 2> anchored_q(double theta, double q_anchor, double s0) {
    const double phi = q_anchor * theta;
    const double s = std::sin(phi), c = std::cos(phi);
    return {s0 * (s * s - 0.5), -s0 * c * s};
}

// The anchored director m where the outward normal lies at angle theta.
inline dec::Point2 anchored_director(double theta, double q_anchor) {
    const double phi = q_anchor * theta;
    return {std::sin(phi), -std::cos(phi)};
}

// Per boundary vertex of `mesh`, in order along the wall.
std::vector<double> wall_normal_angles(const mesh::ConfinedMesh2& mesh);
std::vector<std::array<double, 2>> anchoring_q(const mesh::ConfinedMesh2& mesh, double q_anchor, double s0);
std::vector<dec::Point2> anchoring_directors(const mesh::ConfinedMesh2& mesh, double q_anchor);

}  // namespace kestrin::confined
