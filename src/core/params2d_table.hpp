/*
 * Declares the 2D record's field table, which records:: reads for presets, validation and display.
 * Each row binds a member to its name, doc string and tags. The checks run from top to bottom, so
 * the first failing row is the one validate reports. Two custom checks cover what per-value tags
 * cannot: the activity field's length against the grid, and the screening length.
 */
#pragma once
// The fields of the 2D parameter record (core/record_table.hpp): one row per
// member, in the constructor's order; the checks run in that order.
#include <cmath>
#include <optional>
#include <string>

#include "core/params2d.hpp"
#include "core/record_table.hpp"
#include "core/vertex_count.hpp"

namespace kestrin {

namespace params2d_checks {

// Why `size` activity values do not fit an nx by ny grid, or nothing.
inline std::optional<std::string> zeta_field_misfit(std::uint64_t size, std::uint64_t nx, std::uint64_t ny) {
    if (holds_vertex_count(size, nx, ny)) return std::nullopt;
    // Names the given length first, then the expected count as vertex_count_equation phrases it.
    return "zeta_field length " + fmt::integer(size) + " must equal " + vertex_count_equation(nx, ny);
}

inline std::optional<std::string> zeta_field_fits(const ActiveNematicParams& p) {
    // An unset field falls back to zeta_eff, so there is no length to check.
    if (!p.zeta_field) return std::nullopt;
    return zeta_field_misfit(p.zeta_field->size(), p.nx, p.ny);
}

inline std::optional<std::string> screening_length(const ActiveNematicParams& p) {
    const Screening& s = p.screening;
    // Passes when no length is set. Otherwise the length must be above zero and finite, so 0, -1,
    // infinity and NaN all fail; NaN fails both tests.
    if (!s.has_length || (s.length > 0 && std::isfinite(s.length))) return std::nullopt;
    return "screening length must be positive and finite, got " + s.debug();
}

}  // namespace params2d_checks

template <>
struct records::TableOf<ActiveNematicParams> {
    using P = ActiveNematicParams;
    // Rows keep constructor order, which is also check order, so nx and ny come first and an
    // undersized grid is reported before any physical constant. zeta_eff is only required to be
    // finite, not positive, which is why defect_length takes its absolute value. zeta_field and
    // screening carry no per-value tag; their then() checks run at their rows, after every scalar
    // check. The last two rows are computed from a_eff() and pi_number() and are not stored.
    static constexpr auto table = records::table<P>(
        "ActiveNematicParams",
        field<&P::nx>("nx", "Vertices along x (the slow index).", required, write, preset(64), show(integer),
                      at_least_two),
        field<&P::ny>("ny", "Vertices along y (the fast index).", required, write, preset(64), show(integer),
                      at_least_two),
        field<&P::dx>("dx", "Grid spacing.", required, read, preset(1.0), positive),
        field<&P::dt>("dt", "Time step.", required, write, preset(0.01), positive),
        field<&P::k_r>("k_r", "Elastic constant K_r of the rotor field.", required, read, preset(1.0), positive),
        field<&P::gamma_r>("gamma_r", "Rotational mobility Gamma_r.", required, read, preset(1.0), positive),
        field<&P::zeta_eff>("zeta_eff", "Effective activity.", required, write, preset(2.0), show(fixed(4)), finite),
        field<&P::eta>("eta", "Viscosity.", required, read, preset(1.0), positive),
        field<&P::a_landau>("a_landau", "Quadratic Landau coefficient.", required, read, preset(-0.5)),
        field<&P::c_landau>("c_landau", "Quartic Landau coefficient.", required, read, preset(4.5), positive),
        field<&P::lambda_>("lambda_", "Flow-alignment parameter.", required, read, preset(0.7)),
        field<&P::k_l>("k_l", "Elastic constant K_l of the lipid order.", required, read, preset(0.5)),
        field<&P::gamma_l>("gamma_l", "Lipid mobility Gamma_l.", required, read, preset(1.0)),
        field<&P::xi_l>("xi_l", "Lipid length xi_l of the K0 map.", required, read, preset(5.0), positive),
        field<&P::noise_amp>("noise_amp", "Langevin noise amplitude (0 switches noise off).", opt("0.0"), write,
                             non_negative),
        field<&P::chi_ms>("chi_ms", "Maier-Saupe coupling chi_MS.", opt("0.5"), write, non_negative),
        field<&P::kappa_ch>("kappa_ch", "Cahn-Hilliard gradient coefficient.", opt("1.0"), write, positive),
        field<&P::a_ch>("a_ch", "Cahn-Hilliard quadratic coefficient.", opt("1.0"), write, positive),
        field<&P::b_ch>("b_ch", "Cahn-Hilliard quartic coefficient.", opt("1.0"), write, positive),
        field<&P::m_l>("m_l", "Cahn-Hilliard mobility M_l.", opt("0.1"), write, positive),
        field<&P::backflow>("backflow", "Whether the flow carries the elastic stresses and the distortion force.",
                            opt("False")),
        // Set through its own attribute (the binding checks the length as it stores it).
        field<&P::zeta_field>("zeta_field", "Activity per vertex (i*ny + j), replacing zeta_eff when set.",
                              then(&params2d_checks::zeta_field_fits)),
        field<&P::screening>("screening", "Hydrodynamic screening: none, or a screening length (library only).",
                             then(&params2d_checks::screening_length)),
        derived<&P::a_eff>("a_eff", fixed(4)), derived<&P::pi_number>("Pi", fixed(4)));
};

}  // namespace kestrin
