// Pointwise fields of Q on the mesh: the molecular field, vertex gradients,
// the free energy, the co-rotational term and the Beris-Edwards stress.
#include <cmath>

#include "confined/ldg_problem.hpp"
#include "core/internal_fault.hpp"

namespace kestrin::confined {

namespace {
constexpr double kAreaFloor = 1e-30;
}  // namespace

void LdgProblem::molecular_field(const QField& q, QField& h) const {
    require(q.n() == n(), "molecular_field: field of the wrong size");
    const double k = params_.k_frank, a = params_.a_landau, c = params_.c_landau;
    h.q1.resize(q.q1.size());
    h.q2.resize(q.q2.size());
    // H = K Laplacian Q - (a + c tr Q^2) Q, with L approximating minus the
    // Laplacian: h_k = -K (L q_k) - (a + c tr Q^2) q_k.
    for (Eigen::Index i = 0; i < q.q1.size(); ++i) {
        double l1 = 0.0, l2 = 0.0;
        for (RowMajorSparse::InnerIterator it(lap_rows_, i); it; ++it) {
            l1 += it.value() * q.q1[it.col()];
            l2 += it.value() * q.q2[it.col()];
        }
        const double bulk = a + c * (2.0 * (q.q1[i] * q.q1[i] + q.q2[i] * q.q2[i]));
        h.q1[i] = -k * l1 - bulk * q.q1[i];
        h.q2[i] = -k * l2 - bulk * q.q2[i];
    }
}

void LdgProblem::q_gradients(const QField& q, VertexGradients& g) const {
    require(q.n() == n(), "q_gradients: field of the wrong size");
    const dec::Mesh& m = mesh_.mesh;
    g.resize(4, q.q1.size());
    g.setZero();
    // Area-weighted mean of the P1 gradients of the triangles around each vertex.
    for (std::size_t t = 0; t < m.n_triangles(); ++t) {
        const double w = triangle_area_[t];
        if (w == 0.0) continue;
        const auto& tri = m.triangles[t];
        const auto& hg = hat_gradients_[t];
        double d[4] = {0.0, 0.0, 0.0, 0.0};
        for (std::size_t k = 0; k < 3; ++k) {
            const auto v = static_cast<Eigen::Index>(tri[k]);
            d[0] += q.q1[v] * hg[k].x;
            d[1] += q.q1[v] * hg[k].y;
            d[2] += q.q2[v] * hg[k].x;
            d[3] += q.q2[v] * hg[k].y;
        }
        for (std::size_t v : tri)
            for (Eigen::Index r = 0; r < 4; ++r) g(r, static_cast<Eigen::Index>(v)) += w * d[r];
    }
    for (Eigen::Index v = 0; v < g.cols(); ++v)
        if (gradient_area_[v] > kAreaFloor)
            for (Eigen::Index r = 0; r < 4; ++r) g(r, v) /= gradient_area_[v];
}

double LdgProblem::free_energy(const QField& q) const {
    VertexGradients g;
    q_gradients(q, g);
    const double k = params_.k_frank, a = params_.a_landau, c = params_.c_landau;
    // Sum of m_i f_i, f = (a/2) tr Q^2 + (c/4) (tr Q^2)^2 + K |grad Q|^2 per component.
    double e = 0.0;
    for (Eigen::Index i = 0; i < q.q1.size(); ++i) {
        const double tr = 2.0 * (q.q1[i] * q.q1[i] + q.q2[i] * q.q2[i]);
        const double grad2 = g(0, i) * g(0, i) + g(1, i) * g(1, i) + (g(2, i) * g(2, i) + g(3, i) * g(3, i));
        const double f = a / 2.0 * tr + c / 4.0 * (tr * tr) + k * grad2;
        e += mass_[i] * f;
    }
    return e;
}

void LdgProblem::corotational(const QField& q, const VertexGradients& G, QField& s) const {
    require(q.n() == n() && G.cols() == static_cast<Eigen::Index>(n()), "corotational: field of the wrong size");
    const double lambda = params_.lambda;
    s.q1.resize(q.q1.size());
    s.q2.resize(q.q2.size());
    // Flow alignment by the strain rate E and rotation by the vorticity w,
    // with S = 2 |(q1, q2)| (twice the Frobenius-norm order of Q / sqrt 2).
    for (Eigen::Index i = 0; i < q.q1.size(); ++i) {
        const double q1 = q.q1[i], q2 = q.q2[i];
        const double order = 2.0 * std::sqrt(q1 * q1 + q2 * q2);
        const double exx = G(0, i), exy = (G(1, i) + G(2, i)) / 2.0, w = (G(1, i) - G(2, i)) / 2.0;
        const double c = 2.0 * (q1 * exx + q2 * exy);
        s.q1[i] = lambda * order * exx - 2.0 * w * q2 - 2.0 * q1 * c;
        s.q2[i] = lambda * order * exy + 2.0 * w * q1 - 2.0 * q2 * c;
    }
}

void LdgProblem::beris_edwards_stress_masked(const QField& q, const std::vector<std::uint8_t>& masked, LdgStress& s) {
    molecular_field(q, h_);
    q_gradients(q, grad_);
    const double k = params_.k_frank, lambda = params_.lambda, zeta = params_.zeta;
    const Eigen::Index n = q.q1.size();
    s.s1.resize(n);
    s.s2.resize(n);
    s.s3.resize(n);
    // Flags past the end of `masked` count as unmasked.
    for (Eigen::Index i = 0; i < n; ++i) {
        const double q1 = q.q1[i], q2 = q.q2[i];
        const auto iu = static_cast<std::size_t>(i);
        if (iu < masked.size() && masked[iu]) {
            // H and the gradients count as zero: only the active stress stays.
            s.s1[i] = -zeta * q1;
            s.s2[i] = -zeta * q2;
            s.s3[i] = 0.0;
            continue;
        }
        const double h1 = h_.q1[i], h2 = h_.q2[i];
        const double q1x = grad_(0, i), q1y = grad_(1, i), q2x = grad_(2, i), q2y = grad_(3, i);
        const double p = q1 * h1 + q2 * h2;
        s.s1[i] = 2.0 * p * q1 - lambda * h1 - zeta * q1 - k * (q1x * q1x + q2x * q2x - q1y * q1y - q2y * q2y);
        s.s2[i] = 2.0 * p * q2 - lambda * h2 - zeta * q2 - 2.0 * k * (q1x * q1y + q2x * q2y);
        s.s3[i] = 2.0 * (q1 * h2 - q2 * h1);
    }
}

}  // namespace kestrin::confined
