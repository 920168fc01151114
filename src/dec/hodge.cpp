#include "dec/hodge.hpp"

#include <cmath>
#include <vector>

#include "core/internal_fault.hpp"

namespace kestrin::dec {

namespace {
constexpr double kFloor = 1e-30;
double distance(Point2 a, Point2 b) { return norm(b - a); }
}  // namespace

HodgeStar HodgeStar::from_mesh(const Mesh& mesh) {
    const std::size_t nv = mesh.n_vertices(), ne = mesh.n_edges(), nt = mesh.n_triangles();
    HodgeStar h;
    std::vector<double> area(nt);
    std::vector<Point2> centre(nt);
    for (std::size_t t = 0; t < nt; ++t) {
        area[t] = mesh.simplex_volume(t);
        centre[t] = mesh.simplex_circumcenter(t);
    }
    h.star2.resize(static_cast<Eigen::Index>(nt));
    for (std::size_t t = 0; t < nt; ++t) h.star2[static_cast<Eigen::Index>(t)] = area[t] > kFloor ? 1.0 / area[t] : 0.0;

    // Barycentric dual area: each triangle gives a third of its area to each
    // corner, triangles taken in order.
    h.star0 = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(nv));
    for (std::size_t t = 0; t < nt; ++t)
        for (std::size_t v : mesh.triangles[t]) h.star0[static_cast<Eigen::Index>(v)] += area[t] / 3.0;

    // Dual edge: centre to centre across an interior edge, midpoint to
    // centre on the boundary. Unsigned distances, so an edge facing obtuse
    // angles keeps a non-negative weight and L stays semi-definite.
    h.star1.resize(static_cast<Eigen::Index>(ne));
    for (std::size_t e = 0; e < ne; ++e) {
        const double len = mesh.boundary_volume(e);
        const auto tris = mesh.edge_triangles[e];
        double dual = 0.0;
        if (tris.size() == 2) {
            dual = distance(centre[tris[0]], centre[tris[1]]);
        } else if (tris.size() == 1) {
            const Point2 a = mesh.vertices[mesh.edges[e][0]], b = mesh.vertices[mesh.edges[e][1]];
            dual = distance(0.5 * (a + b), centre[tris[0]]);
        }
        h.star1[static_cast<Eigen::Index>(e)] = len < kFloor ? 0.0 : dual / len;
    }
    return h;
}

Eigen::VectorXd HodgeStar::star_k_inv(int k) const {
    require(k >= 0 && k <= 2, "Hodge star degree out of range");
    const Eigen::VectorXd& s = k == 0 ? star0 : k == 1 ? star1 : star2;
    Eigen::VectorXd r(s.size());
    for (Eigen::Index i = 0; i < s.size(); ++i) r[i] = std::abs(s[i]) > kFloor ? 1.0 / s[i] : 0.0;
    return r;
}

}  // namespace kestrin::dec
