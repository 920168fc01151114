#pragma once
// The mesher's parameters. Their fields (names, docs, defaults, checks) are
// declared in mesh/mesh_params_table.hpp; the mesher checks them
// (check_mesh_params in mesh/confined_mesh.hpp) before any work.
#include <cstdint>
#include <optional>
#include <string>

namespace kestrin::mesh {

struct MeshParams {
    double h_bulk = 1.0;
    double h_min = 0.05;
    double grade = 1.3;
    double boundary_frac = 0.25;
    std::uint64_t smooth_passes = 8;
    std::uint64_t seed = 0;
    double cusp_edge = 0.0;
};

}  // namespace kestrin::mesh
