/*
 * Tests for the discrete exterior calculus layer: edge and sign tables built by
 * Mesh::from_triangles, the exterior derivative, circumcentres and Hodge stars, the
 * Laplace–Beltrami operator, the ring disc fixture shared with other tests, and the dense solver.
 * Each test builds a small mesh, derives Operators from it, and checks tables or operator values
 * against numbers worked out by hand, including degenerate inputs (flat triangles, isolated
 * vertices, wrong-length vectors, tiny pivots).
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/internal_fault.hpp"
#include "dec/dense.hpp"
#include "dec/operators.hpp"
#include "disc_fixture.hpp"

namespace kestrin {
using namespace kestrin::dec;
namespace {

// Dereferences the optional unchecked, so callers pass only vectors with one entry per vertex; a
// wrong length gives an empty result instead.
Eigen::VectorXd laplace(const Operators& op, const Eigen::VectorXd& f) { return *op.apply_laplace_beltrami(f); }

TEST(Mesh, TwoTrianglesShareOneEdgeWithOppositeSigns) {
    const Mesh m = Mesh::from_triangles({{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {{0, 1, 2}, {2, 1, 3}});
    // Two triangles have six sides, but (1,2) is shared, leaving five edges.
    ASSERT_EQ(m.n_edges(), 5u);
    // First appearance: (0,1), (1,2), (0,2), then (1,3), (2,3).
    EXPECT_EQ(m.edges, (std::vector<Edge>{{0, 1}, {1, 2}, {0, 2}, {1, 3}, {2, 3}}));
    // Triangle (2,1,3) has sides (2,1), (1,3) and (3,2), which are edges 1, 3 and 4.
    EXPECT_EQ(m.triangle_edges[1], (std::array<std::size_t, 3>{1, 3, 4}));
    EXPECT_EQ(m.triangle_edge_signs[0][1], 1.0);
    // Triangle 1 runs its first side from 2 to 1, against the stored (1,2), so the sign is -1;
    // triangle 0 runs it 1 to 2, hence +1 above.
    EXPECT_EQ(m.triangle_edge_signs[1][0], -1.0);
    EXPECT_EQ(std::vector<std::size_t>(m.edge_triangles[1].begin(), m.edge_triangles[1].end()),
              (std::vector<std::size_t>{0, 1}));
    // Edge (0,1) is a boundary edge, lying in triangle 0 alone.
    EXPECT_EQ(m.edge_triangles[0].size(), 1u);
    EXPECT_EQ(std::vector<std::size_t>(m.vertex_edges[1].begin(), m.vertex_edges[1].end()),
              (std::vector<std::size_t>{0, 1, 3}));
    // The entries of d1 d0 are sums of ±1 that cancel, so the maximum is exactly zero, not merely
    // small.
    const auto ext = ExteriorDerivative::from_mesh_sparse_generic(m);
    // d1 d0 = 0: the boundary of a boundary.
    EXPECT_EQ(Eigen::MatrixXd(ext.d1 * ext.d0).cwiseAbs().maxCoeff(), 0.0);
}

TEST(Mesh, IndexPastTheVerticesIsAnInternalFault) {
    // Index 3 names a fourth vertex when only three exist.
    EXPECT_THROW(Mesh::from_triangles({{0, 0}, {1, 0}, {0, 1}}, {{0, 1, 3}}), InternalFault);
}

TEST(Hodge, RightZeroAreaAndIsolatedVertexCases) {
    // Right angle at vertex 0: the hypotenuse (1,2) is a boundary edge whose
    // dual runs from its midpoint to the circumcentre, the same point.
    // Triangle 1 is flat; vertex 6 is in no triangle.
    const Mesh m =
        Mesh::from_triangles({{0, 0}, {2, 0}, {0, 2}, {5, 5}, {6, 6}, {7, 7}, {9, 0}}, {{0, 1, 2}, {3, 4, 5}});
    // For the right triangle (0,0), (2,0), (0,2) the circumcentre is the hypotenuse's midpoint
    // (1,1), so edge 1's dual has zero length.
    const Point2 c = m.simplex_circumcenter(0);
    EXPECT_DOUBLE_EQ(c.x, 1.0);
    EXPECT_DOUBLE_EQ(c.y, 1.0);
    // The collinear points (5,5), (6,6), (7,7) give (6,6), their middle point.
    const Point2 g = m.simplex_circumcenter(1);
    EXPECT_DOUBLE_EQ(g.x, 6.0);
    EXPECT_DOUBLE_EQ(g.y, 6.0);
    const auto op = Operators::from_mesh_generic(m);
    ASSERT_TRUE(op.has_value());
    // Edge 1 is the hypotenuse (1,2), whose dual length is zero; star2[1] is the flat triangle's
    // zero area.
    EXPECT_EQ(op->hodge.star1[1], 0.0);
    EXPECT_EQ(op->hodge.star2[1], 0.0);
    EXPECT_EQ(op->star0[4], 0.0);
    EXPECT_EQ(op->star0[6], 0.0);
    // 2/3 is a third of the right triangle's area of 2.
    EXPECT_DOUBLE_EQ(op->star0[0], 2.0 / 3.0);
    Eigen::VectorXd f = Eigen::VectorXd::LinSpaced(7, 1.0, 7.0);
    // The isolated vertex 6 gets 0 rather than a division by its zero star0.
    EXPECT_EQ(laplace(*op, f)[6], 0.0);
    EXPECT_FALSE(op->apply_laplace_beltrami(Eigen::VectorXd::Zero(3)).has_value());
}

// A triangulated equilateral lattice of side h, `rows` x `cols` vertices.
Mesh lattice(int rows, int cols, double h) {
    std::vector<Point2> v;
    std::vector<Triangle> t;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) v.push_back({h * (c + 0.5 * (r % 2)), h * r * std::sqrt(3.0) / 2.0});
    auto id = [&](int r, int c) { return static_cast<std::size_t>(r * cols + c); };
    for (int r = 0; r + 1 < rows; ++r)
        for (int c = 0; c + 1 < cols; ++c) {
            // The diagonal alternates with row parity to match the half-spacing shift.
            if (r % 2 == 0) {
                t.push_back({id(r, c), id(r, c + 1), id(r + 1, c)});
                t.push_back({id(r, c + 1), id(r + 1, c + 1), id(r + 1, c)});
            } else {
                t.push_back({id(r, c), id(r + 1, c + 1), id(r + 1, c)});
                t.push_back({id(r, c), id(r, c + 1), id(r + 1, c + 1)});
            }
        }
    return Mesh::from_triangles(std::move(v), std::move(t));
}

TEST(Operators, LaplacianAnnihilatesConstantsAndGivesMinusFourOnTheParaboloid) {
    const Mesh m = lattice(9, 9, 0.7);
    const auto op = Operators::from_mesh_generic(m);
    ASSERT_TRUE(op.has_value());
    const Eigen::VectorXd one = Eigen::VectorXd::Ones(static_cast<Eigen::Index>(m.n_vertices()));
    EXPECT_LT(laplace(*op, one).cwiseAbs().maxCoeff(), 1e-12);
    Eigen::VectorXd f(static_cast<Eigen::Index>(m.n_vertices()));
    // f = |x|^2 has Laplacian 4; the operator's sign convention yields -4.
    for (std::size_t i = 0; i < m.n_vertices(); ++i)
        f[static_cast<Eigen::Index>(i)] = dot(m.vertices[i], m.vertices[i]);
    const Eigen::VectorXd lf = laplace(*op, f);
    int interior = 0;
    for (std::size_t i = 0; i < m.n_vertices(); ++i)
        if (m.vertex_triangles[i].size() == 6) {
            EXPECT_NEAR(lf[static_cast<Eigen::Index>(i)], -4.0, 1e-11) << i;
            ++interior;
        }
    EXPECT_GT(interior, 30);
}

TEST(Operators, EdgeWeightsAreHalfCotangentsOnAnAcuteMesh) {
    // Acute, non-equilateral triangles: a perturbed lattice.
    Mesh m = lattice(6, 6, 1.0);
    // A 0.05 shift on a unit lattice keeps every angle acute, which the assertion at the angle
    // loop checks.
    for (std::size_t i = 0; i < m.vertices.size(); ++i)
        m.vertices[i] = m.vertices[i] + Point2{0.05 * std::sin(3.0 * i), 0.05 * std::cos(5.0 * i)};
    // Rebuilding recomputes the derived tables from the moved vertices.
    m = Mesh::from_triangles(m.vertices, m.triangles);
    const auto op = Operators::from_mesh_generic(m);
    ASSERT_TRUE(op.has_value());
    std::vector<double> cot(m.n_edges(), 0.0);
    for (std::size_t t = 0; t < m.n_triangles(); ++t)
        for (int k = 0; k < 3; ++k) {
            // The angle at the corner opposite side k.
            const Point2 o = m.vertices[m.triangles[t][(k + 2) % 3]];
            const Point2 a = m.vertices[m.triangles[t][k]] - o, b = m.vertices[m.triangles[t][(k + 1) % 3]] - o;
            ASSERT_GT(dot(a, b), 0.0);
            // cot = dot / |cross|; each triangle adds half, so an interior edge sums two
            // half-cotangents.
            cot[m.triangle_edges[t][k]] += 0.5 * dot(a, b) / std::abs(cross(a, b));
        }
    for (std::size_t e = 0; e < m.n_edges(); ++e) EXPECT_NEAR(op->star1[static_cast<Eigen::Index>(e)], cot[e], 1e-12);
}

// The disc the Poisson and Stokes tests run on: a disc (V - E + F = 1) of
// counter-clockwise triangles filling the wall polygon, its boundary the
// wall's sides in order, numbered wall first and centre last, with no
// negative cotangent weight.
TEST(RingDisc, IsADiscBoundedByItsWallInOrder) {
    constexpr double kRadius = 2.0;
    for (const std::size_t n : {2u, 3u, 12u}) {
        SCOPED_TRACE(n);
        const testing::RingDisc d = testing::ring_disc(kRadius, n);
        const Mesh& m = d.mesh;
        const std::size_t k = d.wall.size();
        // For n = 2 the wall has 6 vertices and the mesh has 1 + 3·1·4 = 13.
        ASSERT_EQ(k, 6 * (n - 1));
        EXPECT_EQ(m.n_vertices(), 1 + 3 * (n - 1) * (n + 2));
        // Euler's V - E + F = 1 for a disc.
        EXPECT_EQ(m.n_vertices() + m.n_triangles(), m.n_edges() + 1);
        double area = 0.0;
        for (const Triangle& t : m.triangles) {
            const double a = 0.5 * cross(m.vertices[t[1]] - m.vertices[t[0]], m.vertices[t[2]] - m.vertices[t[0]]);
            ASSERT_GT(a, 0.0);
            area += a;
        }
        // The polygon is k isosceles triangles of legs kRadius and apex angle 2π/k.
        const double polygon = 0.5 * static_cast<double>(k) * kRadius * kRadius *
                               std::sin(2.0 * std::numbers::pi / static_cast<double>(k));
        EXPECT_NEAR(area, polygon, 1e-13 * polygon);
        std::size_t boundary = 0;
        for (std::size_t e = 0; e < m.n_edges(); ++e) boundary += m.edge_triangles[e].size() == 1;
        EXPECT_EQ(boundary, k);
        for (std::size_t j = 0; j < k; ++j) {
            EXPECT_EQ(d.wall[j], j);
            EXPECT_NEAR(norm(m.vertices[j]), kRadius, 1e-15 * kRadius);
            const std::size_t next = d.wall[(j + 1) % k];
            bool side = false;
            for (const std::size_t e : m.vertex_edges[j])
                side |= (m.edges[e][0] == next || m.edges[e][1] == next) && m.edge_triangles[e].size() == 1;
            EXPECT_TRUE(side) << j;
        }
        EXPECT_EQ(m.vertices.back(), (Point2{0.0, 0.0}));
        const auto op = Operators::from_mesh_generic(m);
        ASSERT_TRUE(op.has_value());
        EXPECT_GT(op->star1.minCoeff(), -1e-12 * op->star1.maxCoeff());
    }
}

TEST(Dense, SolveAndDeterminantRefuseTinyPivots) {
    // A symmetric tridiagonal matrix with determinant 2·11 - 1·4 = 18; b is its row sums, so x =
    // (1, 1, 1).
    const double a[9] = {2, 1, 0, 1, 3, 1, 0, 1, 4};
    const double b[3] = {3, 5, 5};
    const auto x = dense_solve(a, b, 3);
    ASSERT_TRUE(x);
    EXPECT_NEAR((*x)[0], 1.0, 1e-15);
    EXPECT_NEAR((*x)[2], 1.0, 1e-15);
    EXPECT_DOUBLE_EQ(dense_determinant(a, 3), 18.0);
    // Row 1 is twice row 0, so elimination leaves pivots too small to accept.
    const double s[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 1, 0, 0, 1e-40};
    const std::vector<double> rhs{1, 2, 3, 4};
    EXPECT_FALSE(dense_solve(s, rhs, 4));
    EXPECT_EQ(dense_determinant(s, 4), 0.0);
    // A row swap of diag(1, 1, 2, 3): the swap flips the sign of 6.
    const double p[16] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3};
    EXPECT_DOUBLE_EQ(dense_determinant(p, 4), -6.0);
}

}  // namespace
}  // namespace kestrin
