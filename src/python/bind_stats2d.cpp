// Read-only statistics records of the 2D runs and the defect scan.
#include "core/numfmt.hpp"
#include "fd/runs/snap_stats.hpp"
#include "python/members.hpp"
#include "python/pickling.hpp"
#include "python/registration.hpp"
#include "topology/defect_scan2d.hpp"

namespace kpy {
namespace {

using kestrin::BechStats;
using kestrin::DefectInfo;
using kestrin::SnapStats;
namespace fmt = kestrin::fmt;

std::string snap_repr(const SnapStats& s) {
    return "SnapStats(t=" + fmt::fixed(s.time, 3) + ", <S>=" + fmt::fixed(s.mean_s, 4) +
           ", n_def=" + fmt::integer(s.n_defects) + ", rho_d=" + fmt::sci(s.defect_density, 4) + ")";
}

PyGetSetDef snap_getset[] = {
    ro<SnapStats, &SnapStats::time>("time", "Simulation time of the snapshot (dt times the step index)."),
    ro<SnapStats, &SnapStats::mean_s>("mean_s", "Mean scalar order parameter <S>."),
    ro<SnapStats, &SnapStats::n_plus>("n_plus", "Defects whose director winds by +1/2."),
    ro<SnapStats, &SnapStats::n_minus>("n_minus", "Defects whose director winds by -1/2."),
    ro<SnapStats, &SnapStats::n_defects>("n_defects", "Defects found by the holonomy scan at threshold pi/2."),
    ro<SnapStats, &SnapStats::defect_density>("defect_density", "n_defects divided by the domain area."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

std::string bech_repr(const BechStats& s) {
    return "BechStats(t=" + fmt::fixed(s.time, 3) + ", <S>=" + fmt::fixed(s.mean_s, 4) +
           ", n_def=" + fmt::integer(s.n_defects) + ", <φ>=" + fmt::fixed(s.mean_phi, 4) +
           ", Var[φ]=" + fmt::sci(s.phi_variance, 4) + ")";
}

PyGetSetDef bech_getset[] = {
    ro<BechStats, &BechStats::time>("time", "Simulation time of the snapshot (dt times the step index)."),
    ro<BechStats, &BechStats::mean_s>("mean_s", "Mean scalar order parameter <S>."),
    ro<BechStats, &BechStats::n_plus>("n_plus", "Defects whose director winds by +1/2."),
    ro<BechStats, &BechStats::n_minus>("n_minus", "Defects whose director winds by -1/2."),
    ro<BechStats, &BechStats::mean_phi>("mean_phi", "Mean lipid fraction <phi>."),
    ro<BechStats, &BechStats::n_defects>("n_defects", "Defects found by the holonomy scan at threshold pi/2."),
    ro<BechStats, &BechStats::phi_variance>("phi_variance", "Variance of phi."),
    ro<BechStats, &BechStats::defect_density>("defect_density", "n_defects divided by the domain area."),
    ro<BechStats, &BechStats::mean_grad_phi_sq>("mean_grad_phi_sq", "Mean of |grad phi|^2."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* get_plaquette(PyObject* self, void*) {
    if (!check_readable(self)) return nullptr;
    const DefectInfo& d = unwrap<DefectInfo>(self);
    return Py_BuildValue("(KK)", static_cast<unsigned long long>(d.i), static_cast<unsigned long long>(d.j));
}

std::string defect_repr(const DefectInfo& d) {
    return "DefectInfo(plaquette=(" + fmt::integer(d.i) + "," + fmt::integer(d.j) +
           "), angle=" + fmt::fixed(d.angle, 3) + ", charge=" + fmt::integer(static_cast<std::int64_t>(d.charge_sign)) +
           ")";
}

PyGetSetDef defect_getset[] = {
    {"plaquette", &get_plaquette, nullptr, "Plaquette (i, j) whose corner (i, j) is the lowest vertex.",
     const_cast<char*>("plaquette")},
    ro<DefectInfo, &DefectInfo::angle>("angle", "Rotation angle of the holonomy around the plaquette, radians."),
    ro<DefectInfo, &DefectInfo::charge_sign>("charge_sign", "+1 for a +1/2 defect, -1 for a -1/2 defect."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// SnapStats, and BechStats which extends it with the lipid statistics.
template <class S>
requires std::derived_from<S, SnapStats>
struct Pickle<S> {
    static void save(StateWriter& w, const S& s) {
        w.f64(s.time);
        w.f64(s.mean_s);
        w.u64(s.n_defects);
        w.u64(s.n_plus);
        w.u64(s.n_minus);
        w.f64(s.defect_density);
        if constexpr (std::is_same_v<S, BechStats>) {
            w.f64(s.mean_phi);
            w.f64(s.phi_variance);
            w.f64(s.mean_grad_phi_sq);
        }
    }
    static std::optional<S> load(StateReader& r) {
        S s;
        if (!r.f64(s.time) || !r.f64(s.mean_s) || !r.u64(s.n_defects) || !r.u64(s.n_plus) || !r.u64(s.n_minus) ||
            !r.f64(s.defect_density))
            return std::nullopt;
        if constexpr (std::is_same_v<S, BechStats>) {
            if (!r.f64(s.mean_phi) || !r.f64(s.phi_variance) || !r.f64(s.mean_grad_phi_sq)) return std::nullopt;
        }
        return s;
    }
};

template <>
struct Pickle<DefectInfo> {
    static void save(StateWriter& w, const DefectInfo& d) {
        w.u64(d.i);
        w.u64(d.j);
        w.f64(d.angle);
        w.i64(d.charge_sign);
    }
    static std::optional<DefectInfo> load(StateReader& r) {
        DefectInfo d;
        std::int64_t charge = 0;
        if (!r.u64(d.i) || !r.u64(d.j) || !r.f64(d.angle) || !r.i64(charge)) return std::nullopt;
        if (charge < INT8_MIN || charge > INT8_MAX) return std::nullopt;
        d.charge_sign = static_cast<std::int8_t>(charge);
        return d;
    }
};

bool add_stats2d(PyObject* module) {
    ClassSpec snap{
        .name = "SnapStats",
        .doc = "Per-snapshot statistics from a simulation run.",
        .getset = snap_getset,
        .repr = &repr<SnapStats, &snap_repr>,
        .pickle = picklable<SnapStats>(),
    };
    ClassSpec bech{
        .name = "BechStats",
        .doc = "Per-snapshot statistics from a BECH (full two-field) simulation run.",
        .getset = bech_getset,
        .repr = &repr<BechStats, &bech_repr>,
        .pickle = picklable<BechStats>(),
    };
    ClassSpec defect{
        .name = "DefectInfo",
        .doc = "Detected topological disclination with plaquette location and charge.",
        .getset = defect_getset,
        .repr = &repr<DefectInfo, &defect_repr>,
        .pickle = picklable<DefectInfo>(),
    };
    return add_class<SnapStats>(module, snap) && add_class<BechStats>(module, bech) &&
           add_class<DefectInfo>(module, defect);
}

}  // namespace kpy
