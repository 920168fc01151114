#pragma once
// A confined run's state as a VTK unstructured grid (.vtu): its mesh
// (mesh/mesh_vtk.hpp) carrying the fields ParaView shows.
#include <string>

#include "confined/confined_run.hpp"
#include "core/kerror.hpp"

namespace kestrin::confined {

// The mesh's file with the point data "Q" (the 2D tensor
// [[q1, q2], [q2, -q1]] in the plane, as a full 3x3 tensor row by row),
// "S" (ConfinedRun::order_parameter, sqrt(tr Q^2)), "director"
// (cos t, sin t, 0) with t the director angle, "velocity" (u_x, u_y, 0) and
// "stream_function". The velocity is the run's (solved from Q first when it
// holds none, as reading it from Python does).
KStatus write_run_vtu(const std::string& path, ConfinedRun& run);

}  // namespace kestrin::confined
