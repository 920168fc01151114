#pragma once
// A triangle mesh of a planar domain with its incidence tables.
#include <array>
#include <cstddef>
#include <vector>

#include "dec/adjacency.hpp"
#include "dec/point2.hpp"

namespace kestrin::dec {

using Triangle = std::array<std::size_t, 3>;
using Edge = std::array<std::size_t, 2>;

struct Mesh {
    std::vector<Point2> vertices;                            // in the caller's order
    std::vector<Triangle> triangles;                         // in the caller's order, orientation as given
    std::vector<Edge> edges;                                 // (lo, hi), numbered by first appearance
    std::vector<std::array<std::size_t, 3>> triangle_edges;  // sides (a,b), (b,c), (c,a)
    std::vector<std::array<double, 3>> triangle_edge_signs;  // +1 where the side runs lo -> hi
    Adjacency vertex_edges;                                  // ascending
    Adjacency vertex_triangles;                              // ascending
    Adjacency edge_triangles;                                // ascending: one on the boundary, two inside

    // Takes both arrays and builds every table; a triangle naming a vertex
    // past the end is an internal fault.
    static Mesh from_triangles(std::vector<Point2> vertices, std::vector<Triangle> triangles);

    std::size_t n_vertices() const { return vertices.size(); }
    std::size_t n_edges() const { return edges.size(); }
    std::size_t n_triangles() const { return triangles.size(); }

    double simplex_volume(std::size_t t) const;        // area of triangle t
    double boundary_volume(std::size_t e) const;       // length of edge e
    Point2 simplex_circumcenter(std::size_t t) const;  // centroid when degenerate

    friend bool operator==(const Mesh&, const Mesh&) = default;
};

}  // namespace kestrin::dec
