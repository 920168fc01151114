/*
 * Registers the 3D statistics records with the record-table machinery: each TableOf specialization
 * lists a record's fields with a name, help text and read flag, some also with a display format.
 * LineStats has its own table, and both snapshot records list their lines member as one field of
 * that nested type. The three leading rows come from one shared function, so the dry and BECH
 * tables begin alike.
 */
#pragma once
// The fields of the 3D statistics records (core/record_table.hpp), read-only,
// in declaration order. The line statistics are a nested record whose
// fields read as the record's own attributes.
#include <tuple>

#include "core/record_table.hpp"
#include "fd/runs/snap_stats3d.hpp"

namespace kestrin {

// Lists LineStats in member order; only n_disclination_lines shows as an integer and
// total_line_length with four decimals, while the other rows carry no show format.
template <>
struct records::TableOf<fd::LineStats> {
    using L = fd::LineStats;
    static constexpr auto table = records::table<L>(
        "LineStats",
        field<&L::disclination_threshold>("disclination_threshold",
                                          "The disclination density the lines were read off at.", read),
        field<&L::n_disclination_lines>("n_disclination_lines", "Number of connected disclination lines detected.",
                                        read, show(integer)),
        field<&L::n_disclination_loops>("n_disclination_loops", "How many of those close on themselves.", read),
        field<&L::total_line_length>("total_line_length",
                                     "Total disclination line length, in the grid's own length units.", read,
                                     show(fixed(4))),
        field<&L::mean_line_curvature>("mean_line_curvature", "Length-weighted mean curvature of the lines themselves.",
                                       read),
        field<&L::mean_surface_mean_curvature>("mean_surface_mean_curvature",
                                               "Length-weighted mean curvature of the s isosurface around them.", read),
        field<&L::mean_surface_gaussian_curvature>("mean_surface_gaussian_curvature",
                                                   "Length-weighted mean Gaussian curvature of that surface.", read),
        field<&L::mean_cos_beta>("mean_cos_beta",
                                 "Length-weighted mean of cos(beta), the wedge-against-twist character.", read));
};

namespace snap_stats3d_rows {

// The leading rows both records share.
template <class R>
consteval auto snapshot_rows() {
    using namespace records;
    // Being consteval and templated on the record, this gives any record with time, mean_s and
    // biaxiality_p members the same three leading rows at compile time; tuple_cat then appends
    // each record's own rows.
    return std::tuple{
        field<&R::time>("time", "Simulation time at this snapshot.", read, show(fixed(4))),
        field<&R::mean_s>("mean_s", "Spatial mean of the scalar order parameter S.", read, show(fixed(4))),
        field<&R::biaxiality_p>("biaxiality_p", "Spatial mean of the biaxiality parameter P.", read),
    };
}

}  // namespace snap_stats3d_rows

template <>
struct records::TableOf<fd::SnapStats3D> {
    using S = fd::SnapStats3D;
    // max_speed and mean_speed are the only rows in the three tables passed without read.
    static constexpr auto table = records::table<S>(
        "SnapStats3D", std::tuple_cat(snap_stats3d_rows::snapshot_rows<S>(),
                                      std::tuple{
                                          field<&S::lines>("lines", "The disclination lines of the snapshot.", read),
                                          // Written to the JSON records only.
                                          field<&S::max_speed>("max_speed", "Largest flow speed (0 without a flow)."),
                                          field<&S::mean_speed>("mean_speed", "Mean flow speed (0 without a flow)."),
                                      }));
};

template <>
struct records::TableOf<fd::BechStats3D> {
    using B = fd::BechStats3D;
    // mean_phi comes before lines here, as in BechStats3D's members, whereas SnapStats3D's table
    // has lines straight after the shared rows.
    static constexpr auto table = records::table<B>(
        "BechStats3D",
        std::tuple_cat(
            snap_stats3d_rows::snapshot_rows<B>(),
            std::tuple{
                field<&B::mean_phi>("mean_phi", "Spatial mean of the lipid concentration phi.", read, show(fixed(4))),
                field<&B::lines>("lines", "The disclination lines of the snapshot.", read),
            }));
};

}  // namespace kestrin
