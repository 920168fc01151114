/*
 * Declares the record table mapping each ConfinedRunOptions member to its option name, help text,
 * default or required status and check, with the predicates those checks use. Fields are declared
 * in constructor order, while checked_in receives kCheckOrder, which lists exactly the nine fields
 * that carry a check.
 */
#pragma once
// The fields of a confined run's options (core/record_table.hpp), the
// constructor arguments of ConfinedRun after the mesh, in their order. The
// checks keep the order they have always run in.
#include <cstdint>
#include <optional>
#include <string>

#include "confined/confined_run.hpp"
#include "core/record_table.hpp"

namespace kestrin {

namespace confined::run_options_checks {

// For an unsigned count, n < 1 holds only at zero, so resolution and picard refuse just 0.
constexpr bool below_one(std::uint64_t n) { return n < 1; }
// The step taken when none is given.
inline bool dt_refused(std::optional<double> dt) { return records::not_positive_finite(dt.value_or(1e-4)); }
// The wall keyword, lower-cased in ASCII, names one of the two walls.
std::optional<std::string> wall_keyword(const confined::ConfinedRunOptions& o);

// Unlike declaration order, picard comes before wall and dt here, and q_anchor after them. When
// several fields are bad, this order decides which is checked first.
inline constexpr const char* kCheckOrder[] = {"active_length", "coherence_length", "resolution", "picard", "wall", "dt",
                                              "q_anchor",      "cg_tol",           "stokes_tol"};

}  // namespace confined::run_options_checks

// The table sits in a specialisation of records::TableOf keyed on the options type.
template <>
struct records::TableOf<confined::ConfinedRunOptions> {
    using O = confined::ConfinedRunOptions;
    // Each field gives its member pointer, key and help text, then either required or opt with the
    // default written as a Python literal, then an optional check. A dt of None takes 1e-4, so it
    // passes dt_refused, while zero, negative, NaN or infinite steps fail. wall_h, seed,
    // full_stress, elastic_mask and elastic_h carry no check.
    static constexpr auto table =
        records::table<O>(
            "ConfinedRunOptions",
            field<&O::active_length>("active_length", "Active length la = sqrt(K / zeta).", required,
                                     fails_if(&not_positive_finite, "must be positive")),
            field<&O::coherence_length>("coherence_length", "Nematic coherence length xi = sqrt(K / c).", required,
                                        fails_if(&not_positive_finite, "must be positive")),
            field<&O::resolution>("resolution", "Kept with the constants; nothing reads it.", required,
                                  fails_if(&confined::run_options_checks::below_one, "must be positive")),
            field<&O::q_anchor>("q_anchor", "Anchoring: the wall director turns q_anchor times as fast as the normal.",
                                opt("1.0"), finite),
            field<&O::wall>("wall", "\"noslip\" or \"freeslip\", in any ASCII case.", opt("'noslip'"),
                            then(&confined::run_options_checks::wall_keyword)),
            field<&O::wall_h>("wall_h", "Vertices of a smaller local element size join the wall condition.",
                              opt("0.05")),
            field<&O::dt>("dt", "Time step; None takes 1e-4.", opt("None"),
                          fails_if(&confined::run_options_checks::dt_refused, "must be positive and finite")),
            field<&O::seed>("seed", "Seed of the random initial Q.", opt("0")),
            field<&O::picard>("picard", "Flow and Q solves per step.", opt("1"),
                              fails_if(&confined::run_options_checks::below_one, "must be at least 1")),
            field<&O::full_stress>("full_stress", "Drive the flow with the whole stress, not the active one alone.",
                                   opt("True")),
            field<&O::elastic_mask>("elastic_mask", "Suppress the elastic stress at the wall and its thin layer.",
                                    opt("True")),
            field<&O::elastic_h>("elastic_h", "Vertices of a smaller local element size are masked.", opt("0.5")),
            // NaN or a zero tolerance would run every solve to its cap.
            field<&O::cg_tol>("cg_tol", "Tolerance of the Landau-de Gennes solves.", opt("1e-08"), positive_finite),
            field<&O::stokes_tol>("stokes_tol", "Tolerance of the Stokes solves.", opt("1e-08"), positive_finite))
            .checked_in(confined::run_options_checks::kCheckOrder);
};

}  // namespace kestrin
