/*
 * Defines the two cross-field parameter checks named in the record table, and the entry point that
 * runs all of the table's checks and turns the first failure into a ParamsRefused error.
 */
#include "mesh/mesh_params.hpp"

#include "core/numfmt.hpp"
#include "mesh/confined_mesh.hpp"
#include "mesh/mesh_params_table.hpp"

namespace kestrin::mesh {

namespace mesh_params_checks {

std::optional<std::string> h_min_within_h_bulk(const MeshParams& p) {
    // Equal sizes pass, because only h_bulk strictly below h_min is refused.
    if (!(p.h_bulk < p.h_min)) return std::nullopt;
    return "h_min " + fmt::shortest(p.h_min) + " exceeds h_bulk " + fmt::shortest(p.h_bulk) +
           "; the smallest element cannot be the largest";
}

std::optional<std::string> grading_ratio(const MeshParams& p) {
    const double ratio = p.h_bulk / p.h_min;
    // A ratio of exactly 1e6 passes. Example: h_bulk 1 with h_min 1e-7 gives 1e7 and is refused.
    if (!(ratio > 1e6)) return std::nullopt;
    return "grading ratio h_bulk / h_min = " + fmt::sci(ratio, 3) +
           " is past 1e6; raise h_min, or excise the feature with cusp_edge";
}

}  // namespace mesh_params_checks

std::expected<void, MeshError> check_mesh_params(const MeshParams& p) {
    if (auto failure = records::first_failure(p)) return std::unexpected(MeshError(ParamsRefused{std::move(*failure)}));
    return {};
}

}  // namespace kestrin::mesh
