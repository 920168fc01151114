#pragma once
// The fields of the 2D statistics records (core/record_table.hpp), read-only,
// in declaration order. BechStats extends SnapStats, and its table extends
// SnapStats' rows; its repr leaves the defect density out.
#include <tuple>

#include "core/record_table.hpp"
#include "fd/runs/snap_stats.hpp"

namespace kestrin {

namespace snap_stats_rows {

// The rows of SnapStats; `density` is how the repr shows defect_density.
consteval auto snapshot_rows(records::Show density) {
    using namespace records;
    using S = fd::SnapStats;
    return std::tuple{
        field<&S::time>("time", "Simulation time of the snapshot (dt times the step index).", read,
                        show("t", fixed(3))),
        field<&S::mean_s>("mean_s", "Mean scalar order parameter <S>.", read, show("<S>", fixed(4))),
        field<&S::n_defects>("n_defects", "Defects found by the holonomy scan at threshold pi/2.", read,
                             show("n_def", integer)),
        field<&S::n_plus>("n_plus", "Defects whose director winds by +1/2.", read),
        field<&S::n_minus>("n_minus", "Defects whose director winds by -1/2.", read),
        field<&S::defect_density>("defect_density", "n_defects divided by the domain area.", read, density),
    };
}

}  // namespace snap_stats_rows

template <>
struct records::TableOf<fd::SnapStats> {
    static constexpr auto table =
        records::table<fd::SnapStats>("SnapStats", snap_stats_rows::snapshot_rows(show("rho_d", sci(4))));
};

template <>
struct records::TableOf<fd::BechStats> {
    using B = fd::BechStats;
    static constexpr auto table = records::table<B>(
        "BechStats",
        std::tuple_cat(
            snap_stats_rows::snapshot_rows(hide_in_repr),
            std::tuple{
                field<&B::mean_phi>("mean_phi", "Mean lipid fraction <phi>.", read, show("<\u03c6>", fixed(4))),
                field<&B::phi_variance>("phi_variance", "Variance of phi.", read, show("Var[\u03c6]", sci(4))),
                field<&B::mean_grad_phi_sq>("mean_grad_phi_sq", "Mean of |grad phi|^2.", read),
            }));
};

}  // namespace kestrin
