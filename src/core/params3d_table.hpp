/*
 * Declares the 3D record's field table: rows in constructor order, then the library-only settings,
 * then two derived values. Unlike the 2D table, the check order is set separately by kCheckOrder,
 * and a cross-field stability bound on dt is appended after the per-field rules. Only the first
 * failure is reported, so which error appears first follows that list and not the row order.
 */
#pragma once
// The fields of the 3D parameter record (core/record_table.hpp): one row per
// member, in the constructor's order, then the library-only settings. The
// checks keep the order they have always run in, the record's declaration
// order, which the constructor does not follow.
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

#include "core/params3d.hpp"
#include "core/record_table.hpp"

namespace kestrin {

namespace params3d_checks {

// Explicit stability of the fourth-order Gaussian-curvature term at the
// grid's highest wavenumber pi/dx:
//   dt_max = 0.1 epsilon_ch^3 / ((pi/dx)^6 m_l |kappa_bar_g|).
// Off while kappa_bar_g is zero (NaN switches it on).
inline std::optional<std::string> gaussian_curvature_bound(const ActiveNematicParams3D& p) {
    // Zero turns the bound off. A NaN modulus compares unequal to zero and enters, but its NaN
    // dt_max then makes the test below false, so it passes.
    if (p.kappa_bar_g == 0) return std::nullopt;
    // Worked example with the presets and kappa_bar_g = 1: dx = 1 gives kmax = pi and k6 = pi^6,
    // about 961.4. With epsilon_ch = 1 and m_l = 0.1, dt_max = 0.1 / (961.4 * 0.1), about 1.04e-3,
    // so the preset dt = 0.01 fails. Halving dx multiplies k6 by 64 and divides dt_max by 64.
    const double kmax = std::numbers::pi / p.dx;
    // Grouped as the product of two cubes; changing the grouping can change the last bit of
    // dt_max.
    const double k6 = kmax * kmax * kmax * (kmax * kmax * kmax);
    const double dt_max = 0.1 * (p.epsilon_ch * p.epsilon_ch * p.epsilon_ch) / (k6 * p.m_l * std::abs(p.kappa_bar_g));
    // Written as a negated greater-than, so a dt equal to dt_max passes, and so does any NaN
    // operand.
    if (!(p.dt > dt_max)) return std::nullopt;
    return "dt=" + fmt::sci(p.dt, 3) + " exceeds \u03ba\u0304_G ETD stability bound dt_max=" + fmt::sci(dt_max, 3) +
           "; reduce dt or reduce |\u03ba\u0304_G|";
}

// Lists all 24 fields that carry a rule and none that do not, in the record's declaration order.
// It differs from row order: with noise_amp = -1 and k_l = -1, row order would report k_l first,
// while this list reports noise_amp.
inline constexpr const char* kCheckOrder[] = {"nx",       "ny",       "nz",   "dx",       "dt",        "k_r",
                                              "gamma_r",  "zeta_eff", "eta",  "c_landau", "noise_amp", "chi_a",
                                              "b0",       "e0",       "k_l",  "gamma_l",  "xi_l",      "chi_ms",
                                              "kappa_ch", "a_ch",     "b_ch", "m_l",      "kappa_w",   "epsilon_ch"};

}  // namespace params3d_checks

template <>
struct records::TableOf<ActiveNematicParams3D> {
    using P = ActiveNematicParams3D;
    // zeta_eff must be non-negative here, unlike the 2D table's finite rule, and defect_length
    // takes no absolute value, so negative activity would give NaN there. b_landau is required but
    // has no preset tag and no rule, and it is absent from kCheckOrder. The electric-field rows
    // use opt_none, and the library-only rows carry no required or opt tag. After the rows,
    // checked_in replaces row order for the checks, and checked_last appends the curvature bound
    // so it runs after every per-field rule.
    static constexpr auto table =
        records::table<P>(
            "ActiveNematicParams3D",
            field<&P::nx>("nx", "Vertices along x (the slowest index).", required, write, preset(16), show(integer),
                          at_least_two),
            field<&P::ny>("ny", "Vertices along y.", required, write, preset(16), show(integer), at_least_two),
            field<&P::nz>("nz", "Vertices along z (the fastest index).", required, write, preset(16), show(integer),
                          at_least_two),
            field<&P::dx>("dx", "Grid spacing, the same on all three axes.", required, read, preset(1.0), positive),
            field<&P::dt>("dt", "Time step.", required, write, preset(0.01), positive),
            field<&P::k_r>("k_r", "Frank elastic constant K_r (one-constant approximation).", required, read,
                           preset(1.0), positive),
            field<&P::gamma_r>("gamma_r", "Rotational mobility Gamma_r.", required, read, preset(1.0), positive),
            field<&P::zeta_eff>("zeta_eff", "Activity.", required, write, preset(2.0), show(fixed(4)), non_negative),
            field<&P::eta>("eta", "Solvent viscosity.", required, read, preset(1.0), positive),
            field<&P::a_landau>("a_landau", "Quadratic Landau-de Gennes coefficient.", required, read, preset(-0.5)),
            field<&P::c_landau>("c_landau", "Quartic Landau-de Gennes coefficient.", required, read, preset(4.5),
                                positive),
            field<&P::b_landau>("b_landau", "Cubic Landau-de Gennes coefficient.", required, read),
            field<&P::lambda_>("lambda_", "Flow-alignment parameter.", required, read, preset(0.95)),
            field<&P::k_l>("k_l", "Lipid-side elastic constant K_l.", required, read, preset(0.5), positive),
            field<&P::gamma_l>("gamma_l", "Lipid-side mobility Gamma_l.", required, read, preset(1.0), positive),
            field<&P::xi_l>("xi_l", "Lipid length scale xi_l.", required, read, preset(5.0), positive),
            field<&P::chi_ms>("chi_ms", "Maier-Saupe coupling of phi to Tr Q^2.", required, read, preset(0.5),
                              non_negative),
            field<&P::kappa_ch>("kappa_ch", "Cahn-Hilliard gradient coefficient.", required, read, preset(1.0),
                                positive),
            field<&P::a_ch>("a_ch", "Cahn-Hilliard linear coefficient.", required, read, preset(1.0), positive),
            field<&P::b_ch>("b_ch", "Cahn-Hilliard cubic coefficient.", required, read, preset(1.0), positive),
            field<&P::m_l>("m_l", "Cahn-Hilliard mobility M_l.", required, read, preset(0.1), positive),
            field<&P::chi_a>("chi_a", "Magnetic anisotropy of the rotating magnetic field.", opt("0.0"), read,
                             non_negative),
            field<&P::b0>("b0", "Magnetic field strength.", opt("1.0"), read, non_negative),
            field<&P::omega_b>("omega_b", "Angular frequency of the magnetic field's rotation in the x-y plane.",
                               opt("1.0"), read),
            field<&P::noise_amp>("noise_amp", "Amplitude of the additive noise on Q (0 switches it off).", opt("0.0"),
                                 write, non_negative),
            field<&P::epsilon_a>("epsilon_a", "Dielectric anisotropy of the rotating electric field.", opt_none),
            field<&P::e0>("e0", "Electric field strength.", opt_none, non_negative),
            field<&P::omega_e>("omega_e", "Angular frequency of the electric field's rotation.", opt_none),
            // Library-only settings.
            field<&P::floor_override>("floor_override", "Disclination floor used instead of the computed one."),
            field<&P::kappa_w>("kappa_w", "Library-only modulus, checked but read by no 3D operation.", non_negative),
            field<&P::kappa_bar_g>("kappa_bar_g", "Gaussian-curvature modulus; bounds dt when non-zero."),
            field<&P::epsilon_ch>("epsilon_ch", "Interface width of that bound.", positive),
            field<&P::disclination_fraction>("disclination_fraction",
                                             "Fraction of the peak disclination density lines are read at."),
            derived<&P::a_eff>("a_eff", fixed(4)), derived<&P::pi_number>("Pi", fixed(4)))
            .checked_in(params3d_checks::kCheckOrder)
            .checked_last(&params3d_checks::gaussian_curvature_bound);
};

}  // namespace kestrin
