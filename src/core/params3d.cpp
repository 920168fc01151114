#include "core/params3d.hpp"

#include <cmath>
#include <numbers>
#include <string>

#include "core/params3d_table.hpp"

namespace kestrin {

ActiveNematicParams3D ActiveNematicParams3D::default_test() { return records::preset_record<ActiveNematicParams3D>(); }

// Written as plain quotients, no absolute value: zero activity gives an
// infinite defect length.
double ActiveNematicParams3D::defect_length() const { return std::sqrt(k_r / zeta_eff); }
double ActiveNematicParams3D::ch_coherence_length() const { return std::sqrt(kappa_ch / a_ch); }
double ActiveNematicParams3D::phi_eq() const { return std::sqrt(a_ch / b_ch); }

KStatus ActiveNematicParams3D::validate() const {
    if (auto failure = records::first_failure(*this)) return std::unexpected(KError::invalid(std::move(*failure)));
    return {};
}

double ActiveNematicParams3D::disclination_floor() const {
    if (floor_override) return *floor_override;
    // S_eq is the ordered root of the uniaxial Landau terms,
    // (sqrt(9b^2 - 192ac) - 3b) / (16c); none (0) without a quartic term or
    // below the ordering transition (negative discriminant).
    const double a = a_landau, b = b_landau, c = c_landau;
    const double disc = 9.0 * b * b - 192.0 * a * c;
    double s_eq = 0.0;
    if (c != 0 && !(disc < 0)) s_eq = (std::sqrt(disc) - 3.0 * b) / (16.0 * c);
    const double r = s_eq / dx;
    return 0.001 * (r * r);
}

}  // namespace kestrin
