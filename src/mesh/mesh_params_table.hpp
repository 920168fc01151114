/*
 * Describes MeshParams as a record table. Each field carries its keyword name, help text, a
 * default written as text, and its checks; grading_ratio is attached after all fields. The
 * predicates here return true for a value that must be refused, paired in fails_if with the
 * message to report. smooth_passes and seed carry no check.
 */
#pragma once
// The fields of the mesher's parameters (core/record_table.hpp), the keyword
// arguments of confined_mesh in their order; the checks run in that order.
#include <cmath>
#include <optional>
#include <string>

#include "core/record_table.hpp"
#include "mesh/mesh_params.hpp"

namespace kestrin {

namespace mesh::mesh_params_checks {

// Also true for NaN, so a NaN grade is refused; a grade of exactly 1 is refused too.
constexpr bool not_above_one(double v) { return !(v > 1.0); }
// Only (0, 1] passes: 1 is accepted, while 0, negatives and NaN are refused.
constexpr bool outside_unit_interval(double v) { return !(v > 0.0 && v <= 1.0); }
// Refuses negatives, NaN and infinities; 0 passes, which cusp_edge's help text gives as naive
// sampling.
inline bool not_non_negative_finite(double v) { return !(v >= 0.0) || !std::isfinite(v); }
// The smallest element cannot be the largest.
std::optional<std::string> h_min_within_h_bulk(const mesh::MeshParams& p);
// The size grading a mesh can hold, h_bulk / h_min <= 1e6.
std::optional<std::string> grading_ratio(const mesh::MeshParams& p);

}  // namespace mesh::mesh_params_checks

// The opt strings match the initialisers in MeshParams, and the two should be changed together.
template <>
struct records::TableOf<mesh::MeshParams> {
    using M = mesh::MeshParams;
    static constexpr auto table =
        records::table<M>(
            "MeshParams",
            field<&M::h_bulk>("h_bulk", "Target element size away from any feature.", opt("1.0"), positive_finite),
            field<&M::h_min>("h_min", "Smallest element size, used at a cusp.", opt("0.05"), positive_finite,
                             then(&mesh::mesh_params_checks::h_min_within_h_bulk)),
            field<&M::grade>("grade", "Geometric growth of element size per layer, marching inward.", opt("1.3"),
                             fails_if(&mesh::mesh_params_checks::not_above_one,
                                      "must exceed 1: it is the geometric growth of element size per layer")),
            field<&M::boundary_frac>("boundary_frac", "Wall arc as a fraction of the local radius of curvature.",
                                     opt("0.25"),
                                     fails_if(&mesh::mesh_params_checks::outside_unit_interval, "must lie in (0, 1]")),
            field<&M::smooth_passes>("smooth_passes", "Passes of area-weighted smoothing over the interior vertices.",
                                     opt("8")),
            field<&M::seed>("seed", "Seed for the dart throwing, so a mesh is reproducible.", opt("0")),
            field<&M::cusp_edge>("cusp_edge", "Wall edge length at a cusp; 0 samples the feature naively.", opt("0.0"),
                                 fails_if(&mesh::mesh_params_checks::not_non_negative_finite, "must be non-negative")))
            .checked_last(&mesh::mesh_params_checks::grading_ratio);
};

}  // namespace kestrin
