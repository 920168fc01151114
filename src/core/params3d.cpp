#include "core/params3d.hpp"

#include <cmath>
#include <numbers>
#include <string>

#include "core/numfmt.hpp"

namespace kestrin {

ActiveNematicParams3D ActiveNematicParams3D::default_test() {
    ActiveNematicParams3D p;
    p.nx = 16;
    p.ny = 16;
    p.nz = 16;
    p.dx = 1.0;
    p.dt = 0.01;
    p.k_r = 1.0;
    p.gamma_r = 1.0;
    p.zeta_eff = 2.0;
    p.eta = 1.0;
    p.a_landau = -0.5;
    p.c_landau = 4.5;
    p.b_landau = 0.0;
    p.lambda_ = 0.95;
    p.noise_amp = 0.0;
    p.chi_a = 0.0;
    p.b0 = 1.0;
    p.omega_b = 1.0;
    p.epsilon_a = 0.0;
    p.e0 = 0.0;
    p.omega_e = 0.0;
    p.k_l = 0.5;
    p.gamma_l = 1.0;
    p.xi_l = 5.0;
    p.chi_ms = 0.5;
    p.kappa_ch = 1.0;
    p.a_ch = 1.0;
    p.b_ch = 1.0;
    p.m_l = 0.1;
    return p;
}

// Written as plain quotients, no absolute value: zero activity gives an
// infinite defect length.
double ActiveNematicParams3D::defect_length() const { return std::sqrt(k_r / zeta_eff); }
double ActiveNematicParams3D::ch_coherence_length() const { return std::sqrt(kappa_ch / a_ch); }
double ActiveNematicParams3D::phi_eq() const { return std::sqrt(a_ch / b_ch); }

KStatus ActiveNematicParams3D::validate() const {
    auto fail = [](std::string m) { return std::unexpected(KError::invalid(std::move(m))); };
    // "Fails when < x" rather than "passes when >= x": NaN passes.
    if (nx < 2) return fail("nx must be >= 2");
    if (ny < 2) return fail("ny must be >= 2");
    if (nz < 2) return fail("nz must be >= 2");
    if (dx <= 0) return fail("dx must be positive");
    if (dt <= 0) return fail("dt must be positive");
    if (k_r <= 0) return fail("k_r must be positive");
    if (gamma_r <= 0) return fail("gamma_r must be positive");
    if (zeta_eff < 0) return fail("zeta_eff must be non-negative");
    if (eta <= 0) return fail("eta must be positive");
    if (c_landau <= 0) return fail("c_landau must be positive");
    if (noise_amp < 0) return fail("noise_amp must be non-negative");
    if (chi_a < 0) return fail("chi_a must be non-negative");
    if (b0 < 0) return fail("b0 must be non-negative");
    if (e0 < 0) return fail("e0 must be non-negative");
    if (k_l <= 0) return fail("k_l must be positive");
    if (gamma_l <= 0) return fail("gamma_l must be positive");
    if (xi_l <= 0) return fail("xi_l must be positive");
    if (chi_ms < 0) return fail("chi_ms must be non-negative");
    if (kappa_ch <= 0) return fail("kappa_ch must be positive");
    if (a_ch <= 0) return fail("a_ch must be positive");
    if (b_ch <= 0) return fail("b_ch must be positive");
    if (m_l <= 0) return fail("m_l must be positive");
    if (kappa_w < 0) return fail("kappa_w must be non-negative");
    if (epsilon_ch <= 0) return fail("epsilon_ch must be positive");
    // Explicit stability of the fourth-order Gaussian-curvature term at the
    // grid's highest wavenumber pi/dx:
    //   dt_max = 0.1 epsilon_ch^3 / ((pi/dx)^6 m_l |kappa_bar_g|).
    if (kappa_bar_g != 0) {
        const double kmax = std::numbers::pi / dx;
        const double k6 = kmax * kmax * kmax * (kmax * kmax * kmax);
        const double dt_max = 0.1 * (epsilon_ch * epsilon_ch * epsilon_ch) / (k6 * m_l * std::abs(kappa_bar_g));
        if (dt > dt_max)
            return fail("dt=" + fmt::sci(dt, 3) + " exceeds \u03ba\u0304_G ETD stability bound dt_max=" +
                        fmt::sci(dt_max, 3) + "; reduce dt or reduce |\u03ba\u0304_G|");
    }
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
