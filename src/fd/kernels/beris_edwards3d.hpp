#pragma once
// The Beris-Edwards right-hand side of the 3D order tensor:
//
//   dQ/dt = gamma_r H - (u . grad) Q + S,
//   H = K lap Q - a_eff Q - 2 c (Tr Q^2) Q - 3 b (Q^2 - (Tr Q^2 / 3) I)
//       + chi_a B0^2 (bb - I/3) + eps_a E0^2 (ee - I/3),
//   S = lambda (D Q + Q D) + (W Q - Q W) - 2 lambda Q Tr(Q D),
//
// with b(t) = (cos w_B t, sin w_B t, 0) and e(t) likewise rotating in the
// x-y plane, D and W the strain rate and vorticity of u (first index the
// derivative), the seven-point Laplacian and periodic central differences.
// The cubic term is evaluated only for b != 0 and each field term only for
// a non-zero prefactor. Grids and spacings are those of the Q field.
#include "core/fields3d.hpp"
#include "core/params3d.hpp"
#include "core/q3d_algebra.hpp"

namespace kestrin::fd {

// The two rotating field terms at time t, summed (stored entries), and
// whether either is on.
struct FieldTerm3D {
    Q5 h{};
    bool on = false;
};
FieldTerm3D field_term_3d(const ActiveNematicParams3D& p, double t);

void molecular_field_3d_into(const QField3D& q, const ActiveNematicParams3D& p, double t, QField3D& h);
QField3D molecular_field_3d(const QField3D& q, const ActiveNematicParams3D& p, double t);

// The co-rotation S of q in the flow u (same extents; an internal fault
// otherwise), with u's spacing for its gradient.
void co_rotation_3d_into(const VelocityField3D& u, const QField3D& q, double lambda, QField3D& s);
QField3D co_rotation_3d(const VelocityField3D& u, const QField3D& q, double lambda);

// gamma_r H, plus (with a flow) S - (u . grad) Q, into `rhs` (not q).
void beris_edwards_rhs_3d_into(const QField3D& q, const VelocityField3D* u, const ActiveNematicParams3D& p, double t,
                               QField3D& rhs);
QField3D beris_edwards_rhs_3d(const QField3D& q, const VelocityField3D* u, const ActiveNematicParams3D& p, double t);

// q + dt rhs, component by component, in place.
void euler_update_3d(QField3D& q, const QField3D& rhs, double dt);

}  // namespace kestrin::fd
