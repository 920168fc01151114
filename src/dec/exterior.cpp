/*
 * Builds the two sparse incidence matrices of a mesh from triplets. d0 gets one row per edge, with
 * -1 at its first vertex and +1 at its second. d1 gets one row per triangle, holding that
 * triangle's three edges with their stored signs.
 */
#include "dec/exterior.hpp"

#include <algorithm>
#include <vector>

namespace kestrin::dec {

namespace {
using Triplet = Eigen::Triplet<double, int>;
}

ExteriorDerivative ExteriorDerivative::from_mesh_sparse_generic(const Mesh& mesh) {
    const int ne = static_cast<int>(mesh.n_edges()), nv = static_cast<int>(mesh.n_vertices());
    ExteriorDerivative ext;
    std::vector<Triplet> trip;
    trip.reserve(static_cast<std::size_t>(ne) * 2);
    for (int e = 0; e < ne; ++e) {
        const Edge& ed = mesh.edges[static_cast<std::size_t>(e)];
        trip.emplace_back(e, static_cast<int>(ed[0]), -1.0);
        trip.emplace_back(e, static_cast<int>(ed[1]), 1.0);
    }
    ext.d0.resize(ne, nv);
    // setFromTriplets sums triplets that share a row and column.
    ext.d0.setFromTriplets(trip.begin(), trip.end());

    // Only triangles present in both lists get entries; any later rows of d1 stay empty.
    const std::size_t nt = std::min(mesh.triangle_edges.size(), mesh.triangle_edge_signs.size());
    trip.clear();
    trip.reserve(nt * 3);
    for (std::size_t t = 0; t < nt; ++t)
        for (std::size_t k = 0; k < 3; ++k)
            trip.emplace_back(static_cast<int>(t), static_cast<int>(mesh.triangle_edges[t][k]),
                              mesh.triangle_edge_signs[t][k]);
    ext.d1.resize(static_cast<int>(mesh.n_triangles()), ne);
    ext.d1.setFromTriplets(trip.begin(), trip.end());
    return ext;
}

}  // namespace kestrin::dec
