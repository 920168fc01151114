#pragma once
// Every physical and numerical constant of the 3D models in one plain record:
// the periodic grid, the Beris-Edwards and Landau-de Gennes constants, the
// flow and Cahn-Hilliard constants, two optional fields rotating in the x-y
// plane, and a few settings only the library sets (stability bound of the
// Gaussian-curvature modulus, disclination reading). Its fields (names,
// docs, defaults, checks, preset) are declared in core/params3d_table.hpp;
// the members stay in the order pickles hold them.
#include <cstdint>
#include <optional>

#include "core/kerror.hpp"

namespace kestrin {

struct ActiveNematicParams3D {
    std::optional<double> floor_override{};  // disclination_floor() returns it when set
    std::uint64_t nx = 0, ny = 0, nz = 0;
    double dx = 0;
    double dt = 0;
    double k_r = 0;       // Frank constant (one-constant approximation)
    double gamma_r = 0;   // rotational mobility: dQ/dt = gamma_r H
    double zeta_eff = 0;  // activity
    double eta = 0;       // solvent viscosity
    double a_landau = 0;  // quadratic, quartic and cubic Landau-de Gennes coefficients
    double c_landau = 0;
    double b_landau = 0;
    double lambda_ = 0;  // flow alignment
    double noise_amp = 0;
    double chi_a = 0.0;  // magnetic anisotropy, strength, angular frequency
    double b0 = 1.0;
    double omega_b = 1.0;
    double epsilon_a = 0.0;  // dielectric anisotropy, strength, angular frequency
    double e0 = 0.0;
    double omega_e = 0.0;
    double k_l = 0;      // lipid elastic constant (Pi number only)
    double gamma_l = 0;  // lipid mobility (Pi number only)
    double xi_l = 0;     // lipid length (validated, read by no 3D operation)
    double chi_ms = 0;   // Maier-Saupe coupling of phi to Tr Q^2
    double kappa_ch = 0;
    double a_ch = 0;
    double b_ch = 0;
    double m_l = 0;
    // Library-only settings.
    double kappa_w = 0.0;
    double kappa_bar_g = 0.0;  // Gaussian-curvature modulus; bounds dt when non-zero
    double epsilon_ch = 1.0;   // interface width of that bound
    double disclination_fraction = 0.25;

    static ActiveNematicParams3D default_test();

    double a_eff() const { return zeta_eff * -0.5 + a_landau; }
    double defect_length() const;
    double pi_number() const { return k_r / (gamma_l * eta * k_l); }
    double ch_coherence_length() const;
    double phi_eq() const;

    // Checks the fields' rules in their fixed order and reports the first
    // that fails. Comparisons are the plain ones, so NaN passes every rule
    // except that a NaN kappa_bar_g switches the stability bound on.
    KStatus validate() const;

    // Disclination density below which nothing is read as a line:
    // 0.001 (S_eq / dx)^2 with S_eq the ordered root of the Landau terms.
    double disclination_floor() const;
};

}  // namespace kestrin
