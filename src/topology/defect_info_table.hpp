#pragma once
// The fields of DefectInfo (core/record_table.hpp), in declaration order. The
// plaquette's two indices read as one (i, j) attribute, which the binding
// writes itself, and so does its repr.
#include "core/record_table.hpp"
#include "topology/defect_scan2d.hpp"

namespace kestrin {

template <>
struct records::TableOf<topology::DefectInfo> {
    using D = topology::DefectInfo;
    static constexpr auto table = records::table<D>(
        "DefectInfo", field<&D::i>("i", "Plaquette row: the lowest vertex's x index."),
        field<&D::j>("j", "Plaquette column: the lowest vertex's y index."),
        field<&D::angle>("angle", "Rotation angle of the holonomy around the plaquette, radians.", read),
        field<&D::charge_sign>("charge_sign", "+1 for a +1/2 defect, -1 for a -1/2 defect.", read));
};

}  // namespace kestrin
