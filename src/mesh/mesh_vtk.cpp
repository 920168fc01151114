/*
 * Flattens a ConfinedMesh2 into arrays for the VTU writer. Vertices are lifted to z = 0, triangle
 * indices are widened to 64 bits, and two per-vertex arrays are built from the wall vertex list,
 * followed by the caller's arrays.
 */
#include "mesh/mesh_vtk.hpp"

#include <array>
#include <vector>

#include "core/internal_fault.hpp"
#include "core/vtk_datasets.hpp"

namespace kestrin::mesh {

KStatus write_mesh_vtu(const std::string& path, const ConfinedMesh2& m, std::span<const vtk::DataArray> point_data) {
    const dec::Mesh& d = m.mesh;
    const std::size_t n = d.vertices.size();
    std::vector<double> xyz;
    xyz.reserve(3 * n);
    for (const dec::Point2& p : d.vertices) xyz.insert(xyz.end(), {p.x, p.y, 0.0});
    std::vector<std::array<std::int64_t, 3>> triangles;
    triangles.reserve(d.triangles.size());
    for (const dec::Triangle& t : d.triangles)
        triangles.push_back(
            {static_cast<std::int64_t>(t[0]), static_cast<std::int64_t>(t[1]), static_cast<std::int64_t>(t[2])});
    // Normals are paired with wall vertices by position b, so the two lists must have the same
    // length.
    require(m.boundary_normals.size() == m.boundary_vertices.size(), "a mesh has one wall normal per wall vertex");
    std::vector<std::uint8_t> wall(n, 0);
    // Three components per vertex: z is always 0, and vertices off the wall keep a zero normal.
    std::vector<double> normal(3 * n, 0.0);
    for (std::size_t b = 0; b < m.boundary_vertices.size(); ++b) {
        const std::size_t v = m.boundary_vertices[b];
        require(v < n, "a wall vertex is not a vertex of the mesh");
        // If a vertex appears twice in the wall list, the later entry's normal overwrites the
        // earlier one.
        wall[v] = 1;
        normal[3 * v] = m.boundary_normals[b].x;
        normal[3 * v + 1] = m.boundary_normals[b].y;
    }
    std::vector<vtk::DataArray> arrays;
    arrays.push_back({"wall", 1, std::move(wall)});
    arrays.push_back({"wall_normal", 3, std::move(normal)});
    // Caller arrays are appended after "wall" and "wall_normal", in their given order.
    arrays.insert(arrays.end(), point_data.begin(), point_data.end());
    return vtk::write_triangles(path, xyz, triangles, arrays, {});
}

}  // namespace kestrin::mesh
