// Vertex geometry of a triangulated surface for the stream-function solver:
// positions, lumped areas, normals, tangent frames and the least-squares
// vertex gradient. On a counterclockwise planar mesh every normal is +z and
// the first tangent is x.
#include <cmath>

#include <Eigen/Geometry>

#include "core/internal_fault.hpp"
#include "dec/edge_slopes.hpp"
#include "dec/surface_stokes.hpp"

namespace kestrin::dec {
namespace {

using Eigen::Index;
using Eigen::Vector3d;

Index idx(std::size_t i) { return static_cast<Index>(i); }

Vector3d corner(const Eigen::Matrix3Xd& p, std::size_t v) { return p.col(idx(v)); }

// (p1 - p0) x (p2 - p0) of triangle t: twice its area along its normal.
Vector3d doubled_area_vector(const Eigen::Matrix3Xd& p, const Triangle& t) {
    const Vector3d p0 = corner(p, t[0]);
    return (corner(p, t[1]) - p0).cross(corner(p, t[2]) - p0);
}

}  // namespace

// Planar positions: x and y from the mesh, z = 0, one column per vertex.
Eigen::Matrix3Xd extract_coords(const Mesh& mesh) {
    Eigen::Matrix3Xd p(3, idx(mesh.n_vertices()));
    for (std::size_t v = 0; v < mesh.n_vertices(); ++v)
        p.col(idx(v)) = Vector3d(mesh.vertices[v].x, mesh.vertices[v].y, 0.0);
    return p;
}

// Lumped (barycentric) areas: each triangle adds a third of its area to each corner. A triangle of
// area 0.3 adds 0.1 to each of its three vertices, and a vertex in no triangle keeps 0.
Eigen::VectorXd compute_dual_areas(const Eigen::Matrix3Xd& p, const Mesh& mesh) {
    Eigen::VectorXd area = Eigen::VectorXd::Zero(p.cols());
    for (const Triangle& t : mesh.triangles) {
        const double third = 0.5 * doubled_area_vector(p, t).norm() / 3.0;
        for (std::size_t v : t) area[idx(v)] += third;
    }
    return area;
}

// The unnormalised doubled-area vectors are summed, so larger triangles weigh more. A sum of
// length 1e-14 or less, as for a vertex in no triangle, stays zero.
Eigen::Matrix3Xd compute_vertex_normals_stokes(const Eigen::Matrix3Xd& p, const Mesh& mesh) {
    Eigen::Matrix3Xd normal = Eigen::Matrix3Xd::Zero(3, p.cols());
    for (const Triangle& t : mesh.triangles) {
        const Vector3d c = doubled_area_vector(p, t);
        for (std::size_t v : t) normal.col(idx(v)) += c;
    }
    for (Index v = 0; v < normal.cols(); ++v) {
        const double len = normal.col(v).norm();
        if (len > 1e-14) normal.col(v) /= len;
    }
    return normal;
}

// For n = (0, 0, 1), r is x and the tangent is x. When |n.x| >= 0.9, y is projected instead, so
// the projection does not vanish. A zero normal gives t = r, and x is the fallback for a
// degenerate length.
Eigen::Matrix3Xd compute_tangent_frames_stokes(const Eigen::Matrix3Xd& normals) {
    Eigen::Matrix3Xd t1(3, normals.cols());
    for (Index v = 0; v < normals.cols(); ++v) {
        const Vector3d n = normals.col(v);
        // The axis least aligned with N, projected onto the tangent plane.
        const Vector3d r = std::abs(n.x()) < 0.9 ? Vector3d::UnitX() : Vector3d::UnitY();
        const Vector3d t = r - r.dot(n) * n;
        const double len = t.norm();
        t1.col(v) = len > 1e-14 ? Vector3d(t / len) : Vector3d::UnitX();
    }
    return t1;
}

// Runs from edges[e][0] to edges[e][1]. Edges shorter than kShortestEdge, or with a NaN length
// (the negated test), keep a zero direction and a length of 0, which later loops use to skip them.
EdgeSlopes EdgeSlopes::build(const Eigen::Matrix3Xd& p, const Mesh& mesh) {
    EdgeSlopes s{Eigen::Matrix3Xd::Zero(3, idx(mesh.n_edges())), Eigen::VectorXd::Zero(idx(mesh.n_edges()))};
    for (std::size_t e = 0; e < mesh.n_edges(); ++e) {
        const Vector3d d = corner(p, mesh.edges[e][1]) - corner(p, mesh.edges[e][0]);
        const double h = d.norm();
        if (!(h >= kShortestEdge)) continue;
        s.dir.col(idx(e)) = d / h;
        s.length[idx(e)] = h;
    }
    return s;
}

// Each vertex sums t t^T over its usable edges and adds n n^T. That gives the normal equations of
// the least-squares fit t.g = slope, filled out in the normal direction so the 3x3 matrix can be
// inverted.
GradientFrames gradient_frames(const Eigen::Matrix3Xd& p, const Mesh& mesh) {
    const Index n = p.cols();
    const EdgeSlopes edges = EdgeSlopes::build(p, mesh);
    Eigen::Matrix3Xd normal_sum = Eigen::Matrix3Xd::Zero(3, n);
    std::vector<Eigen::Matrix3d> metric(static_cast<std::size_t>(n), Eigen::Matrix3d::Zero());
    for (std::size_t e = 0; e < mesh.n_edges(); ++e) {
        // Zero-length edges add nothing to the metric or the normal.
        if (edges.length[idx(e)] == 0.0) continue;
        // The edge's normal: the mean orientation of the triangles on it.
        Vector3d c = Vector3d::Zero();
        for (std::size_t t : mesh.edge_triangles[e]) c += doubled_area_vector(p, mesh.triangles[t]);
        const double len = c.norm();
        // Used when the edge has no triangles or their orientations cancel.
        const Vector3d en = len > 1e-14 ? Vector3d(c / len) : Vector3d::UnitZ();
        const Vector3d t = edges.dir.col(idx(e));
        const Eigen::Matrix3d tt = t * t.transpose();
        for (std::size_t v : mesh.edges[e]) {
            normal_sum.col(idx(v)) += en;
            metric[v] += tt;
        }
    }
    GradientFrames f{Eigen::Matrix3Xd::Zero(3, n),
                     std::vector<Eigen::Matrix3d>(static_cast<std::size_t>(n), Eigen::Matrix3d::Zero())};
    for (Index v = 0; v < n; ++v) {
        const double len = normal_sum.col(v).norm();
        // The negated test also skips NaN sums. Such a vertex keeps a zero normal and a zero
        // inverse, so its gradient is zero.
        if (!(len >= 1e-30)) continue;
        const Vector3d nv = normal_sum.col(v) / len;
        f.normal.col(v) = nv;
        const Eigen::Matrix3d g = metric[static_cast<std::size_t>(v)] + nv * nv.transpose();
        // A near-singular metric, for example when every edge of the vertex is collinear, leaves
        // the inverse zero.
        if (std::abs(g.determinant()) >= 1e-30) f.inverse[static_cast<std::size_t>(v)] = g.inverse();
    }
    return f;
}

// Each edge's slope (f1 - f0) / h along its direction is added to both ends, then mapped by the
// vertex's inverse metric. For f = x and an edge along x of length 1, s = 1 and st = (1, 0, 0).
void gradients_into(const EdgeSlopes& edges, const GradientFrames& frames, const Mesh& mesh,
                    const Eigen::Ref<const Eigen::VectorXd>& f, Eigen::Matrix3Xd& g) {
    const Index n = idx(mesh.n_vertices());
    require(f.size() == n && edges.length.size() == idx(mesh.n_edges()) && frames.normal.cols() == n,
            "vertex gradient: sizes of the field, the mesh and the frames differ");
    // Resized only when the column count differs, so repeated calls do not reallocate.
    if (g.cols() != n) g.resize(3, n);
    g.setZero();
    for (std::size_t e = 0; e < mesh.n_edges(); ++e) {
        const double h = edges.length[idx(e)];
        if (h == 0.0) continue;
        const Edge& ed = mesh.edges[e];
        const double s = (f[idx(ed[1])] - f[idx(ed[0])]) / h;
        const Vector3d st = s * edges.dir.col(idx(e));
        g.col(idx(ed[0])) += st;
        g.col(idx(ed[1])) += st;
    }
    for (Index v = 0; v < n; ++v) g.col(v) = frames.inverse[static_cast<std::size_t>(v)] * Vector3d(g.col(v));
}

// The same sum restricted to v's edges, matching column v of gradients_into.
Vector3d gradient_at(const EdgeSlopes& edges, const GradientFrames& frames, const Mesh& mesh,
                     const Eigen::Ref<const Eigen::VectorXd>& f, std::size_t v) {
    Vector3d acc = Vector3d::Zero();
    for (std::size_t e : mesh.vertex_edges[v]) {
        const double h = edges.length[idx(e)];
        if (h == 0.0) continue;
        const Edge& ed = mesh.edges[e];
        const double s = (f[idx(ed[1])] - f[idx(ed[0])]) / h;
        acc += s * edges.dir.col(idx(e));
    }
    return frames.inverse[v] * acc;
}

// Rebuilds the edge slopes on every call, unlike gradients_into with slopes built once.
void vertex_gradients(const GradientFrames& frames, const Eigen::Matrix3Xd& p, const Mesh& mesh,
                      const Eigen::VectorXd& f, Eigen::Matrix3Xd& g) {
    gradients_into(EdgeSlopes::build(p, mesh), frames, mesh, f, g);
}

// On a planar mesh with N = +z this gives u = (-dpsi/dy, dpsi/dx, 0).
void velocity_from_psi(const GradientFrames& frames, const Eigen::Matrix3Xd& p, const Mesh& mesh,
                       const Eigen::VectorXd& psi, VelocityField& u) {
    vertex_gradients(frames, p, mesh, psi, u.u);
    // u = N x grad psi, in place column by column.
    for (Index v = 0; v < u.u.cols(); ++v) u.u.col(v) = Vector3d(frames.normal.col(v)).cross(Vector3d(u.u.col(v)));
}

}  // namespace kestrin::dec
