#include "confined/ldg_problem.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "confined/anchoring.hpp"
#include "core/chacha.hpp"
#include "core/internal_fault.hpp"

namespace kestrin::confined {

namespace {
constexpr double kAreaFloor = 1e-30;

// Sorted 1-ring of every vertex: the other corners of its triangles.
std::vector<std::vector<std::size_t>> one_rings(const dec::Mesh& m) {
    std::vector<std::vector<std::size_t>> ring(m.n_vertices());
    for (std::size_t i = 0; i < m.n_vertices(); ++i) {
        for (std::size_t t : m.vertex_triangles[i])
            for (std::size_t v : m.triangles[t])
                if (v != i) ring[i].push_back(v);
        std::sort(ring[i].begin(), ring[i].end());
        ring[i].erase(std::unique(ring[i].begin(), ring[i].end()), ring[i].end());
    }
    return ring;
}

// The 2-ring: the 1-ring and the 1-rings of its members, the vertex itself
// excluded, sorted.
dec::Adjacency two_rings(const dec::Mesh& m) {
    const auto ring = one_rings(m);
    dec::Adjacency a;
    a.offsets.assign(1, 0);
    std::vector<std::size_t> row;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        row.assign(ring[i].begin(), ring[i].end());
        for (std::size_t j : ring[i])
            for (std::size_t k : ring[j])
                if (k != i) row.push_back(k);
        std::sort(row.begin(), row.end());
        row.erase(std::unique(row.begin(), row.end()), row.end());
        a.items.insert(a.items.end(), row.begin(), row.end());
        a.offsets.push_back(a.items.size());
    }
    return a;
}
}  // namespace

std::expected<LdgProblem, dec::DecError> LdgProblem::build(mesh::ConfinedMesh2 mesh, const ConfinedParams& params,
                                                           double q_anchor) {
    auto ops = dec::Operators::from_mesh_generic(mesh.mesh);
    if (!ops) return std::unexpected(ops.error());
    LdgProblem p;
    p.params_ = params;
    p.mesh_ = std::move(mesh);
    p.ops_ = std::move(*ops);
    p.q_anchor_ = q_anchor;
    p.build_tables();
    p.build_psi_fits();
    return p;
}

void LdgProblem::build_tables() {
    const dec::Mesh& m = mesh_.mesh;
    const std::size_t nv = m.n_vertices(), nt = m.n_triangles();
    const auto n = static_cast<Eigen::Index>(nv);
    require(mesh_.boundary_normals.size() == mesh_.boundary_vertices.size(),
            "one inward normal per boundary vertex expected");
    require(ops_.star0.size() == n, "operators built on a different mesh");

    // Wall anchoring at the equilibrium order (anchoring.hpp).
    anchor_ = anchoring_q(mesh_, q_anchor_, params_.s0());
    is_boundary_.assign(nv, 0);
    for (std::size_t v : mesh_.boundary_vertices) {
        require(v < nv, "boundary vertex index out of range");
        is_boundary_[v] = 1;
    }

    mass_ = ops_.star0;
    lap_rows_ = ops_.laplace_beltrami;
    lap_diag_ = Eigen::VectorXd::Zero(n);
    for (Eigen::Index i = 0; i < lap_rows_.outerSize(); ++i)
        for (RowMajorSparse::InnerIterator it(lap_rows_, i); it; ++it)
            if (it.col() == i) lap_diag_[i] = it.value();
    neighbours_ = two_rings(m);

    // Shortest side around each vertex, the local element size.
    local_h_ = Eigen::VectorXd::Zero(n);
    std::vector<std::uint8_t> seen(nv, 0);
    for (std::size_t t = 0; t < nt; ++t)
        for (std::size_t k = 0; k < 3; ++k) {
            const double len = m.boundary_volume(m.triangle_edges[t][k]);
            for (std::size_t v : m.triangles[t]) {
                const auto vi = static_cast<Eigen::Index>(v);
                local_h_[vi] = seen[v] ? std::min(local_h_[vi], len) : len;
                seen[v] = 1;
            }
        }

    // P1 gradients: on a triangle (a, b, c) with doubled signed area D the
    // hat function of a has gradient ((y_b - y_c) / D, (x_c - x_b) / D), and
    // cyclically. Degenerate triangles keep zero area and add nothing.
    hat_gradients_.assign(nt, {});
    triangle_area_.assign(nt, 0.0);
    gradient_area_ = Eigen::VectorXd::Zero(n);
    for (std::size_t t = 0; t < nt; ++t) {
        const auto& tri = m.triangles[t];
        const dec::Point2 pa = m.vertices[tri[0]], pb = m.vertices[tri[1]], pc = m.vertices[tri[2]];
        const double d = cross(pb - pa, pc - pa);
        if (!(std::abs(d) >= kAreaFloor)) continue;
        hat_gradients_[t] = {dec::Point2{(pb.y - pc.y) / d, (pc.x - pb.x) / d},
                             dec::Point2{(pc.y - pa.y) / d, (pa.x - pc.x) / d},
                             dec::Point2{(pa.y - pb.y) / d, (pb.x - pa.x) / d}};
        triangle_area_[t] = std::abs(d) / 2.0;
        for (std::size_t v : tri) gradient_area_[static_cast<Eigen::Index>(v)] += triangle_area_[t];
    }

    for (Eigen::VectorXd* v : {&jacobi_, &r1_, &r2_, &x1_, &x2_}) v->setZero(n);
    cg_.resize(nv);
    grad_.setZero(4, n);
    rot_ = QField::zeros(nv);
    h_ = QField::zeros(nv);
    bad_update_.assign(nv, 0);
}

void LdgProblem::apply_mass(const Eigen::VectorXd& x, Eigen::VectorXd& y) const {
    require(x.size() == mass_.size(), "apply_mass: vector of the wrong length");
    y.resize(x.size());
    for (Eigen::Index i = 0; i < x.size(); ++i) y[i] = mass_[i] * x[i];
}

void LdgProblem::apply(const Eigen::VectorXd& x, double c, Eigen::VectorXd& y) const {
    require(x.size() == mass_.size(), "apply: vector of the wrong length");
    y.resize(x.size());
    // (M + c K_stiff) x = M x + c M L x on free rows; the sum over a row of L
    // is taken in ascending column order, as the column-wise product does.
    for (Eigen::Index i = 0; i < x.size(); ++i) {
        if (is_boundary_[static_cast<std::size_t>(i)]) {
            y[i] = x[i];
            continue;
        }
        double lx = 0.0;
        for (RowMajorSparse::InnerIterator it(lap_rows_, i); it; ++it) lx += it.value() * x[it.col()];
        y[i] = mass_[i] * x[i] + c * mass_[i] * lx;
    }
}

void LdgProblem::impose_anchoring(QField& q) const {
    require(q.n() == n(), "impose_anchoring: field of the wrong size");
    for (std::size_t k = 0; k < anchor_.size(); ++k) {
        const auto v = static_cast<Eigen::Index>(mesh_.boundary_vertices[k]);
        q.q1[v] = anchor_[k][0];
        q.q2[v] = anchor_[k][1];
    }
}

QField LdgProblem::random_state(std::uint64_t seed) const {
    // A director at a uniform angle in [0, pi) per vertex, at the
    // equilibrium order: Q = s0 (n n^T - I/2).
    ChaCha rng = ChaCha::from_seed(seed);
    const double s0 = params_.s0();
    QField q = QField::zeros(n());
    for (Eigen::Index i = 0; i < q.q1.size(); ++i) {
        const double theta = static_cast<double>(rng.next_u64() >> 11) * 0x1p-53 * std::numbers::pi;
        const double c = std::cos(theta), s = std::sin(theta);
        q.q1[i] = s0 * (c * c - 0.5);
        q.q2[i] = s0 * c * s;
    }
    impose_anchoring(q);
    return q;
}

}  // namespace kestrin::confined
