// Read-only statistics records of the 2D runs and the defect scan.
#include "core/numfmt.hpp"
#include "fd/runs/snap_stats_table.hpp"
#include "python/toolkit/members.hpp"
#include "python/toolkit/records.hpp"
#include "python/registration.hpp"
#include "topology/defect_info_table.hpp"

namespace kpy {
namespace {

using kestrin::BechStats;
using kestrin::DefectInfo;
using kestrin::SnapStats;
namespace fmt = kestrin::fmt;

// Returns a Python pair (i, j). Format "K" passes each index as unsigned long long, so no index is
// narrowed on the way out.
PyObject* get_plaquette(PyObject* self, void*) {
    if (!check_readable(self)) return nullptr;
    const DefectInfo& d = unwrap<DefectInfo>(self);
    return Py_BuildValue("(KK)", static_cast<unsigned long long>(d.i), static_cast<unsigned long long>(d.j));
}

// The plaquette reads as one pair, which the table's repr has no form for.
std::string defect_repr(const DefectInfo& d) {
    // For example, i=3, j=7, angle 1.23456 and charge_sign -1 give "DefectInfo(plaquette=(3,7),
    // angle=1.235, charge=-1)". The angle has three decimals, and the charge is widened so it
    // prints as a number rather than a character.
    return "DefectInfo(plaquette=(" + fmt::integer(d.i) + "," + fmt::integer(d.j) +
           "), angle=" + fmt::fixed(d.angle, 3) + ", charge=" + fmt::integer(static_cast<std::int64_t>(d.charge_sign)) +
           ")";
}

// The setter is nullptr, so assigning plaquette raises, while reads go through get_plaquette.
constexpr PyGetSetDef kPlaquette = {"plaquette", &get_plaquette, nullptr,
                                    "Plaquette (i, j) whose corner (i, j) is the lowest vertex.",
                                    const_cast<char*>("plaquette")};

}  // namespace

// SnapStats and BechStats take the table's default record. DefectInfo adds the plaquette property
// and the custom repr. The && chain stops at the first registration that fails.
bool add_stats2d(PyObject* module) {
    ClassSpec defect = record_class<DefectInfo>("Detected topological disclination with plaquette location and charge.",
                                                {}, {kPlaquette});
    defect.repr = &repr<DefectInfo, &defect_repr>;
    return add_record<SnapStats>(module, "Per-snapshot statistics from a simulation run.") &&
           add_record<BechStats>(module, "Per-snapshot statistics from a BECH (full two-field) simulation run.") &&
           add_class<DefectInfo>(module, defect);
}

}  // namespace kpy
