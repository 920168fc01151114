#include "dec/mesh.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/internal_fault.hpp"
#include "dec/dense.hpp"

namespace kestrin::dec {

namespace {

// Open-addressing map from an ordered vertex pair to its edge index. The
// numbering comes from the order of the triangles alone; the table only
// answers "seen before?", so its hash has no effect on the result.
class EdgeTable {
public:
    explicit EdgeTable(std::size_t expected) {
        std::size_t cap = 16;
        while (cap < 2 * expected) cap *= 2;
        keys_.assign(cap, kEmpty);
        values_.resize(cap);
        mask_ = cap - 1;
    }
    // The index of (lo, hi), or `fresh` stored under it when absent.
    std::size_t find_or_insert(std::size_t lo, std::size_t hi, std::size_t fresh, bool& inserted) {
        const std::uint64_t key = (static_cast<std::uint64_t>(lo) << 32) | static_cast<std::uint64_t>(hi);
        std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask_;
        while (keys_[slot] != kEmpty) {
            if (keys_[slot] == key) {
                inserted = false;
                return values_[slot];
            }
            slot = (slot + 1) & mask_;
        }
        keys_[slot] = key;
        values_[slot] = fresh;
        inserted = true;
        return fresh;
    }

private:
    static constexpr std::uint64_t kEmpty = std::numeric_limits<std::uint64_t>::max();
    std::vector<std::uint64_t> keys_;
    std::vector<std::size_t> values_;
    std::size_t mask_ = 0;
};

}  // namespace

Mesh Mesh::from_triangles(std::vector<Point2> vertices, std::vector<Triangle> triangles) {
    Mesh m;
    m.vertices = std::move(vertices);
    m.triangles = std::move(triangles);
    const std::size_t nv = m.vertices.size(), nt = m.triangles.size();
    // Edge keys pack both indices in 32 bits each.
    require(nv < (std::size_t{1} << 32), "mesh has more vertices than edge keys can hold");
    m.triangle_edges.resize(nt);
    m.triangle_edge_signs.resize(nt);
    m.edges.reserve(nt * 3 / 2 + 3);
    EdgeTable table(nt * 3 / 2 + 3);
    for (std::size_t t = 0; t < nt; ++t) {
        const Triangle& tri = m.triangles[t];
        for (std::size_t v : tri) require(v < nv, "triangle index out of bounds");
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t a = tri[k], b = tri[(k + 1) % 3];
            const std::size_t lo = a < b ? a : b, hi = a < b ? b : a;
            bool inserted = false;
            const std::size_t e = table.find_or_insert(lo, hi, m.edges.size(), inserted);
            if (inserted) m.edges.push_back({lo, hi});
            m.triangle_edges[t][k] = e;
            m.triangle_edge_signs[t][k] = a < b ? 1.0 : -1.0;
        }
    }
    // Scans in index order give ascending rows.
    m.vertex_edges = build_adjacency(nv, [&](auto&& add) {
        for (std::size_t e = 0; e < m.edges.size(); ++e) {
            add(m.edges[e][0], e);
            add(m.edges[e][1], e);
        }
    });
    m.vertex_triangles = build_adjacency(nv, [&](auto&& add) {
        for (std::size_t t = 0; t < nt; ++t)
            for (std::size_t v : m.triangles[t]) add(v, t);
    });
    m.edge_triangles = build_adjacency(m.edges.size(), [&](auto&& add) {
        for (std::size_t t = 0; t < nt; ++t)
            for (std::size_t e : m.triangle_edges[t]) add(e, t);
    });
    return m;
}

double Mesh::simplex_volume(std::size_t t) const {
    require(t < triangles.size(), "simplex index out of range");
    const Triangle& tri = triangles[t];
    const Point2 e1 = vertices[tri[1]] - vertices[tri[0]], e2 = vertices[tri[2]] - vertices[tri[0]];
    // Half the square root of the Gram determinant: sign-free and exact for
    // any orientation.
    const double g11 = dot(e1, e1), g12 = dot(e1, e2), g22 = dot(e2, e2);
    return 0.5 * std::sqrt(std::abs(g11 * g22 - g12 * g12));
}

double Mesh::boundary_volume(std::size_t e) const {
    require(e < edges.size(), "edge index out of range");
    const Point2 d = vertices[edges[e][1]] - vertices[edges[e][0]];
    return std::sqrt(std::abs(dot(d, d)));
}

Point2 Mesh::simplex_circumcenter(std::size_t t) const {
    require(t < triangles.size(), "simplex index out of range");
    const Triangle& tri = triangles[t];
    const Point2 pa = vertices[tri[0]];
    const Point2 e1 = vertices[tri[1]] - pa, e2 = vertices[tri[2]] - pa;
    // The centre c = pa + x1 e1 + x2 e2 is equidistant from the corners:
    // 2 (c - pa) . e_i = e_i . e_i, i.e. G x = (e1.e1, e2.e2) / 2.
    const double g11 = dot(e1, e1), g12 = dot(e1, e2), g22 = dot(e2, e2);
    double augmented[6] = {g11, g12, 0.5 * g11, g12, g22, 0.5 * g22};
    double x[2];
    if (dense_solve_in_place(augmented, 2, x)) return pa + x[0] * e1 + x[1] * e2;
    const Point2 s = e1 + e2;
    return pa + Point2{s.x / 3.0, s.y / 3.0};
}

}  // namespace kestrin::dec
