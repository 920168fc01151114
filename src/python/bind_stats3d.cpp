// Read-only statistics records of the 3D runs.
#include "core/numfmt.hpp"
#include "fd/runs/snap_stats3d.hpp"
#include "python/members.hpp"
#include "python/pickling.hpp"
#include "python/registration.hpp"

namespace kpy {
namespace {

using kestrin::BechStats3D;
using kestrin::LineStats;
using kestrin::SnapStats3D;
namespace fmt = kestrin::fmt;

// The line statistics sit in a nested record; these read them through it.
template <class R, auto M>
auto line_field(const R& r) {
    return r.lines.*M;
}

template <class R, auto M>
constexpr PyGetSetDef line_ro(const char* name, const char* doc) {
    return ro<R, &line_field<R, M>>(name, doc);
}

constexpr const char kTime[] = "Simulation time at this snapshot.";
constexpr const char kMeanS[] = "Spatial mean of the scalar order parameter S.";
constexpr const char kBiax[] = "Spatial mean of the biaxiality parameter P.";
constexpr const char kThreshold[] = "The disclination density the lines were read off at.";
constexpr const char kLines[] = "Number of connected disclination lines detected.";
constexpr const char kLoops[] = "How many of those close on themselves.";
constexpr const char kLength[] = "Total disclination line length, in the grid's own length units.";
constexpr const char kCurv[] = "Length-weighted mean curvature of the lines themselves.";
constexpr const char kSurfH[] = "Length-weighted mean curvature of the s isosurface around them.";
constexpr const char kSurfK[] = "Length-weighted mean Gaussian curvature of that surface.";
constexpr const char kCosBeta[] = "Length-weighted mean of cos(beta), the wedge-against-twist character.";

template <class R>
constexpr PyGetSetDef line_getters[] = {
    line_ro<R, &LineStats::disclination_threshold>("disclination_threshold", kThreshold),
    line_ro<R, &LineStats::n_disclination_lines>("n_disclination_lines", kLines),
    line_ro<R, &LineStats::n_disclination_loops>("n_disclination_loops", kLoops),
    line_ro<R, &LineStats::total_line_length>("total_line_length", kLength),
    line_ro<R, &LineStats::mean_line_curvature>("mean_line_curvature", kCurv),
    line_ro<R, &LineStats::mean_surface_mean_curvature>("mean_surface_mean_curvature", kSurfH),
    line_ro<R, &LineStats::mean_surface_gaussian_curvature>("mean_surface_gaussian_curvature", kSurfK),
    line_ro<R, &LineStats::mean_cos_beta>("mean_cos_beta", kCosBeta),
};

// The leading getters of a record, then the line getters, then the sentinel.
template <class R, std::size_t N>
PyGetSetDef* getset_of(const PyGetSetDef (&head)[N]) {
    static PyGetSetDef gs[N + 9] = {};
    for (std::size_t i = 0; i < N; ++i) gs[i] = head[i];
    for (std::size_t i = 0; i < 8; ++i) gs[N + i] = line_getters<R>[i];
    return gs;
}

std::string snap_repr(const SnapStats3D& s) {
    return "SnapStats3D(time=" + fmt::fixed(s.time, 4) + ", mean_s=" + fmt::fixed(s.mean_s, 4) +
           ", n_disclination_lines=" + fmt::integer(s.lines.n_disclination_lines) +
           ", total_line_length=" + fmt::fixed(s.lines.total_line_length, 4) + ")";
}

std::string bech_repr(const BechStats3D& s) {
    return "BechStats3D(time=" + fmt::fixed(s.time, 4) + ", mean_s=" + fmt::fixed(s.mean_s, 4) +
           ", mean_phi=" + fmt::fixed(s.mean_phi, 4) +
           ", n_disclination_lines=" + fmt::integer(s.lines.n_disclination_lines) +
           ", total_line_length=" + fmt::fixed(s.lines.total_line_length, 4) + ")";
}

}  // namespace

namespace {

// The records: every member in declaration order, the line statistics
// between the leading scalars and the rest.
void save_lines(StateWriter& w, const LineStats& l) {
    w.f64(l.disclination_threshold);
    w.u64(l.n_disclination_lines);
    w.u64(l.n_disclination_loops);
    w.f64(l.total_line_length);
    w.f64(l.mean_line_curvature);
    w.f64(l.mean_surface_mean_curvature);
    w.f64(l.mean_surface_gaussian_curvature);
    w.f64(l.mean_cos_beta);
}

bool load_lines(StateReader& r, LineStats& l) {
    return r.f64(l.disclination_threshold) && r.u64(l.n_disclination_lines) && r.u64(l.n_disclination_loops) &&
           r.f64(l.total_line_length) && r.f64(l.mean_line_curvature) && r.f64(l.mean_surface_mean_curvature) &&
           r.f64(l.mean_surface_gaussian_curvature) && r.f64(l.mean_cos_beta);
}

}  // namespace

template <>
struct Pickle<SnapStats3D> {
    static void save(StateWriter& w, const SnapStats3D& s) {
        w.f64(s.time);
        w.f64(s.mean_s);
        w.f64(s.biaxiality_p);
        save_lines(w, s.lines);
        w.f64(s.max_speed);
        w.f64(s.mean_speed);
    }
    static std::optional<SnapStats3D> load(StateReader& r) {
        SnapStats3D s;
        if (!r.f64(s.time) || !r.f64(s.mean_s) || !r.f64(s.biaxiality_p) || !load_lines(r, s.lines) ||
            !r.f64(s.max_speed) || !r.f64(s.mean_speed))
            return std::nullopt;
        return s;
    }
};

template <>
struct Pickle<BechStats3D> {
    static void save(StateWriter& w, const BechStats3D& s) {
        w.f64(s.time);
        w.f64(s.mean_s);
        w.f64(s.biaxiality_p);
        w.f64(s.mean_phi);
        save_lines(w, s.lines);
    }
    static std::optional<BechStats3D> load(StateReader& r) {
        BechStats3D s;
        if (!r.f64(s.time) || !r.f64(s.mean_s) || !r.f64(s.biaxiality_p) || !r.f64(s.mean_phi) ||
            !load_lines(r, s.lines))
            return std::nullopt;
        return s;
    }
};

bool add_stats3d(PyObject* module) {
    static const PyGetSetDef snap_head[] = {
        ro<SnapStats3D, &SnapStats3D::time>("time", kTime),
        ro<SnapStats3D, &SnapStats3D::mean_s>("mean_s", kMeanS),
        ro<SnapStats3D, &SnapStats3D::biaxiality_p>("biaxiality_p", kBiax),
    };
    static const PyGetSetDef bech_head[] = {
        ro<BechStats3D, &BechStats3D::time>("time", kTime),
        ro<BechStats3D, &BechStats3D::mean_s>("mean_s", kMeanS),
        ro<BechStats3D, &BechStats3D::biaxiality_p>("biaxiality_p", kBiax),
        ro<BechStats3D, &BechStats3D::mean_phi>("mean_phi", "Spatial mean of the lipid concentration phi."),
    };
    ClassSpec snap{
        .name = "SnapStats3D",
        .doc = "Per-snapshot statistics for the dry active nematic run (run_dry_active_nematic_3d).",
        .getset = getset_of<SnapStats3D>(snap_head),
        .repr = &repr<SnapStats3D, &snap_repr>,
        .pickle = picklable<SnapStats3D>(),
    };
    ClassSpec bech{
        .name = "BechStats3D",
        .doc = "Per-snapshot statistics for the full BECH run (run_bech_3d).",
        .getset = getset_of<BechStats3D>(bech_head),
        .repr = &repr<BechStats3D, &bech_repr>,
        .pickle = picklable<BechStats3D>(),
    };
    return add_class<SnapStats3D>(module, snap) && add_class<BechStats3D>(module, bech);
}

}  // namespace kpy
