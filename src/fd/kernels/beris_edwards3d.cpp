/*
 * Evaluates the 3D Beris-Edwards terms on a periodic grid, vertex by vertex through
 * for_each_periodic_vertex, with the per-vertex molecular field taken from molecular_field_at of
 * the point header. MolecularField holds coefficients built once per call, including the rotating
 * field term at time t, and picks a template instantiation at run time. The flow path forms the
 * co-rotation with full 3x3 matrices and central-difference gradients. Each _into function calls
 * take_grid on its output before writing, and each allocating form only wraps its _into form.
 * euler_update_3d then advances q in place by dt times a right-hand side.
 */
#include "fd/kernels/beris_edwards3d.hpp"

#include <cmath>

#include "core/internal_fault.hpp"
#include "fd/kernels/beris_edwards3d_point.hpp"

namespace kestrin::fd {
namespace {

using Mat3 = std::array<double, 9>;

// Row-major 3x3 product: c[3i+j] sums a[i][k] b[k][j] over k in the fixed order 0, 1, 2.
Mat3 mul(const Mat3& a, const Mat3& b) {
    Mat3 c{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) c[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    return c;
}

Q5 load5(const double* v) { return {v[0], v[1], v[2], v[3], v[4]}; }

// H at vertex k from its value and the sum of its six neighbours.
struct MolecularField {
    MolecularCoeffs3D m;

    Q5 at(const Q5& q, const Q5& nsum) const {
        // Copies into plain arrays because molecular_field_at takes arrays by reference, T (&)[5].
        const double qa[5] = {q[0], q[1], q[2], q[3], q[4]};
        const double na[5] = {nsum[0], nsum[1], nsum[2], nsum[3], nsum[4]};
        const double trq2 = trace_q2(q);
        double h[5];
        // The four branches cover every combination, so the cubic term is skipped exactly when
        // beta is zero and the field term exactly when neither field is on.
        if (m.beta != 0 && m.field.on)
            molecular_field_at<true, true>(m, qa, na, trq2, h);
        else if (m.beta != 0)
            molecular_field_at<true, false>(m, qa, na, trq2, h);
        else if (m.field.on)
            molecular_field_at<false, true>(m, qa, na, trq2, h);
        else
            molecular_field_at<false, false>(m, qa, na, trq2, h);
        return {h[0], h[1], h[2], h[3], h[4]};
    }
};

MolecularField molecular_field_of(const ActiveNematicParams3D& p, double dx, double t) {
    return {MolecularCoeffs3D(p, dx, t)};
}

// Neighbour sum of every component, in the fixed order +x, -x, +y, -y, +z, -z.
Q5 neighbour_sum(const double* v, std::size_t ip, std::size_t im, std::size_t jp, std::size_t jm, std::size_t lp,
                 std::size_t lm) {
    Q5 s;
    for (std::size_t c = 0; c < 5; ++c)
        s[c] = v[5 * ip + c] + v[5 * im + c] + v[5 * jp + c] + v[5 * jm + c] + v[5 * lp + c] + v[5 * lm + c];
    return s;
}

// S at one vertex from the velocity gradient g_ab = d_a u_b.
Q5 co_rotation_at(const Q5& q5, const double (&g)[3][3], double lambda) {
    Mat3 d, w;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            // d is the symmetric (strain) part and w the antisymmetric (vorticity) part of g,
            // where g[a][b] = d_a u_b.
            d[3 * a + b] = (g[a][b] + g[b][a]) / 2.0;
            w[3 * a + b] = (g[a][b] - g[b][a]) / 2.0;
        }
    const Mat3 q = full_q(q5);
    const Mat3 dq = mul(d, q), qd = mul(q, d), wq = mul(w, q), qw = mul(q, w);
    double tr_qd = 0.0;
    // The elementwise sum Q:D equals Tr(Q D) because D is symmetric.
    for (int e = 0; e < 9; ++e) tr_qd += q[e] * d[e];
    Mat3 s;
    for (int e = 0; e < 9; ++e) s[e] = lambda * (dq[e] + qd[e]) + (wq[e] - qw[e]) - 2.0 * lambda * q[e] * tr_qd;
    return stored_of(s);
}

// Central-difference gradient g_ab = d_a u_b at a vertex from its neighbours.
void gradient_at(const double* u, const std::size_t (&nb)[3][2], double two_dx, double (&g)[3][3]) {
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) g[a][b] = (u[3 * nb[a][0] + b] - u[3 * nb[a][1] + b]) / two_dx;
}

}  // namespace

FieldTerm3D field_term_3d(const ActiveNematicParams3D& p, double t) {
    FieldTerm3D f;
    // m (n n^T - I/3) for n = (cos wt, sin wt, 0): stored entries
    // m (cos^2 - 1/3), m cos sin, 0, m (sin^2 - 1/3), 0.
    auto add = [&](double m, double omega) {
        // A zero prefactor adds nothing and does not set on; if both are zero, h stays all zeros
        // and on stays false.
        if (m == 0) return;
        const double c = std::cos(omega * t), s = std::sin(omega * t);
        const Q5 e{m * (c * c - 1.0 / 3.0), m * (c * s), 0.0, m * (s * s - 1.0 / 3.0), 0.0};
        // The first active term is assigned and the second added. At t = 0, c = 1 and s = 0, so e
        // = (2m/3, 0, 0, -m/3, 0).
        for (std::size_t i = 0; i < 5; ++i) f.h[i] = f.on ? f.h[i] + e[i] : e[i];
        f.on = true;
    };
    add(p.chi_a * (p.b0 * p.b0), p.omega_b);
    add(p.epsilon_a * (p.e0 * p.e0), p.omega_e);
    return f;
}

void molecular_field_3d_into(const QField3D& q, const ActiveNematicParams3D& p, double t, QField3D& h) {
    // Sizes h for q's grid before data() is taken, so writes at 5k + c stay in bounds.
    h.take_grid(q.grid());
    const MolecularField mf = molecular_field_of(p, q.dx(), t);
    const double* v = q.data();
    double* o = h.data();
    for_each_periodic_vertex(q.grid(), [&](std::size_t k, std::size_t ip, std::size_t im, std::size_t jp,
                                           std::size_t jm, std::size_t lp, std::size_t lm) {
        const Q5 hk = mf.at(load5(v + 5 * k), neighbour_sum(v, ip, im, jp, jm, lp, lm));
        for (std::size_t c = 0; c < 5; ++c) o[5 * k + c] = hk[c];
    });
}

QField3D molecular_field_3d(const QField3D& q, const ActiveNematicParams3D& p, double t) {
    QField3D h;
    molecular_field_3d_into(q, p, t, h);
    return h;
}

void co_rotation_3d_into(const VelocityField3D& u, const QField3D& q, double lambda, QField3D& s) {
    // Only the extents are checked; the gradient divides by u's own spacing.
    u.require_same_extents(q, "velocity and Q field have different grids");
    s.take_grid(q.grid());
    const double* uv = u.data();
    const double* v = q.data();
    double* o = s.data();
    const double two_dx = 2.0 * u.dx();
    for_each_periodic_vertex(q.grid(), [&](std::size_t k, std::size_t ip, std::size_t im, std::size_t jp,
                                           std::size_t jm, std::size_t lp, std::size_t lm) {
        const std::size_t nb[3][2] = {{ip, im}, {jp, jm}, {lp, lm}};
        double g[3][3];
        gradient_at(uv, nb, two_dx, g);
        const Q5 sk = co_rotation_at(load5(v + 5 * k), g, lambda);
        for (std::size_t c = 0; c < 5; ++c) o[5 * k + c] = sk[c];
    });
}

QField3D co_rotation_3d(const VelocityField3D& u, const QField3D& q, double lambda) {
    QField3D s;
    co_rotation_3d_into(u, q, lambda, s);
    return s;
}

void beris_edwards_rhs_3d_into(const QField3D& q, const VelocityField3D* u, const ActiveNematicParams3D& p, double t,
                               QField3D& rhs) {
    // Neighbours of q are read while rhs is written, so an aliased output would feed
    // already-overwritten values into later vertices.
    require(&rhs != &q, "the right-hand side cannot overwrite its Q field");
    if (u) u->require_same_extents(q, "velocity and Q field have different grids");
    rhs.take_grid(q.grid());
    const MolecularField mf = molecular_field_of(p, q.dx(), t);
    // two_dx is q's spacing and serves the advection differences; the velocity gradient uses
    // two_dx_u from u's spacing.
    const double gamma = p.gamma_r, lambda = p.lambda_, two_dx = 2.0 * q.dx();
    const double* v = q.data();
    const double* uv = u ? u->data() : nullptr;
    const double two_dx_u = u ? 2.0 * u->dx() : 0.0;
    double* o = rhs.data();
    for_each_periodic_vertex(q.grid(), [&](std::size_t k, std::size_t ip, std::size_t im, std::size_t jp,
                                           std::size_t jm, std::size_t lp, std::size_t lm) {
        const Q5 qk = load5(v + 5 * k);
        const Q5 hk = mf.at(qk, neighbour_sum(v, ip, im, jp, jm, lp, lm));
        double* out = o + 5 * k;
        // gamma H is written first; without a flow, the return leaves the lambda and moves on to
        // the next vertex.
        for (std::size_t c = 0; c < 5; ++c) out[c] = gamma * hk[c];
        if (!uv) return;
        const std::size_t nb[3][2] = {{ip, im}, {jp, jm}, {lp, lm}};
        double g[3][3];
        gradient_at(uv, nb, two_dx_u, g);
        const Q5 sk = co_rotation_at(qk, g, lambda);
        const double ux = uv[3 * k], uy = uv[3 * k + 1], uz = uv[3 * k + 2];
        // Advection by central differences: (u . grad) Q_c.
        for (std::size_t c = 0; c < 5; ++c) {
            const double adv = ux * ((v[5 * ip + c] - v[5 * im + c]) / two_dx) +
                               uy * ((v[5 * jp + c] - v[5 * jm + c]) / two_dx) +
                               uz * ((v[5 * lp + c] - v[5 * lm + c]) / two_dx);
            // Adds (-adv + S) as one group to gamma H, matching the grouping of the flow terms.
            out[c] = out[c] + (-adv + sk[c]);
        }
    });
}

QField3D beris_edwards_rhs_3d(const QField3D& q, const VelocityField3D* u, const ActiveNematicParams3D& p, double t) {
    QField3D rhs;
    beris_edwards_rhs_3d_into(q, u, p, t, rhs);
    return rhs;
}

void euler_update_3d(QField3D& q, const QField3D& rhs, double dt) {
    q.require_same_extents(rhs, "Q field and right-hand side have different grids");
    double* v = q.data();
    const double* r = rhs.data();
    // Element-wise over all q.size() values, five per vertex, so rhs must have the same extents,
    // which the check above enforces.
    for (std::size_t i = 0; i < q.size(); ++i) v[i] = v[i] + dt * r[i];
}

}  // namespace kestrin::fd
