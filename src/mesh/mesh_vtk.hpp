#pragma once
// A confined mesh as a VTK unstructured grid of triangles (.vtu,
// core/vtk_datasets.hpp), in the plane z = 0.
#include <span>
#include <string>

#include "core/kerror.hpp"
#include "core/vtk_xml.hpp"
#include "mesh/confined_mesh.hpp"

namespace kestrin::mesh {

// The mesh's vertices and triangles with the point data "wall" (UInt8, 1 on
// the wall samples) and "wall_normal" (the inward unit normal on the wall,
// 0 elsewhere), followed by `point_data` (one tuple per vertex each).
KStatus write_mesh_vtu(const std::string& path, const ConfinedMesh2& m,
                       std::span<const vtk::DataArray> point_data = {});

}  // namespace kestrin::mesh
