// The disclination classes of the 3D group: DisclinationLine,
// DisclinationCurve and DisclinationEvent. Read-only, no constructor; curves
// come from QField3D.disclination_curves, lines and events from producers
// that fill their records.
#include <cstring>
#include <optional>

#include "python/toolkit/members.hpp"
#include "python/toolkit/pickling.hpp"
#include "python/registration.hpp"
#include "topology/disclination_records.hpp"

namespace kpy {
namespace {

using kestrin::DisclinationCurve;
using kestrin::DisclinationEvent;
using kestrin::DisclinationLine;
using kestrin::DisclinationSite;
using kestrin::Vec3;

// flat() reinterprets a vector of Vec3 as one run of doubles, which holds only when Vec3 has no
// padding; with this layout point k's components sit at indices 3k, 3k+1 and 3k+2, so two points
// give a span of six doubles.
static_assert(sizeof(Vec3) == 3 * sizeof(double), "a point array must be flat doubles");

// Views the vector's storage without copying, so the span is only valid while the vector is alive
// and unresized.
std::span<const double> flat(const std::vector<Vec3>& v) {
    return {reinterpret_cast<const double*>(v.data()), 3 * v.size()};
}

// Shapes n points as an (n, 3) array; an empty vector gives shape (0, 3).
PyObject* points_array(const std::vector<Vec3>& v) {
    return new_array(flat(v).data(), {static_cast<npy_intp>(v.size()), 3});
}

// One-dimensional counterpart of points_array: n values give shape (n,).
PyObject* values_array(const std::vector<double>& v) { return new_array(v.data(), {static_cast<npy_intp>(v.size())}); }

// Shared getter behind every array_ro attribute: it checks the object with check_readable first
// and returns nullptr when that fails, then runs F on the unwrapped record inside guarded. F only
// has to return a PyObject*, so string-valued attributes such as charge and kind also go through
// here.
template <class T, auto F>
PyObject* get_array(PyObject* self, void*) {
    if (!check_readable(self)) return nullptr;
    return guarded([&] { return F(unwrap<T>(self)); });
}

// The setter slot is nullptr, so each attribute built here is read-only; the attribute name also
// fills the closure slot.
template <class T, auto F>
constexpr PyGetSetDef array_ro(const char* name, const char* doc) {
    return {name, &get_array<T, F>, nullptr, doc, const_cast<char*>(name)};
}

// ---- DisclinationCurve -----------------------------------------------------------

PyObject* curve_points(const DisclinationCurve& c) {
    // Positions live inside each site next to other fields, so they are gathered into a contiguous
    // Vec3 vector before flat() can view them as (n, 3).
    std::vector<Vec3> p(c.sites.size());
    for (std::size_t k = 0; k < p.size(); ++k) p[k] = c.sites[k].position;
    return points_array(p);
}

// Same gathering as curve_points, picking cos_beta from each site into an (n,) array.
PyObject* curve_cos_beta(const DisclinationCurve& c) {
    std::vector<double> v(c.sites.size());
    for (std::size_t k = 0; k < v.size(); ++k) v[k] = c.sites[k].cos_beta;
    return values_array(v);
}

// Curvatures and torsions are already contiguous doubles and go straight to values_array.
PyObject* curve_curvatures(const DisclinationCurve& c) { return values_array(c.curvatures); }
PyObject* curve_torsions(const DisclinationCurve& c) { return values_array(c.torsions); }

// len() of a curve is its site count; -1 is the error value of the length slot, returned when
// check_readable fails.
Py_ssize_t curve_len(PyObject* self) {
    if (!check_readable(self)) return -1;
    return static_cast<Py_ssize_t>(unwrap<DisclinationCurve>(self).sites.size());
}

// Array attributes are built on each read by the helpers above, while ro entries expose record
// fields directly; the all-null entry ends the table.
PyGetSetDef curve_getset[] = {
    array_ro<DisclinationCurve, &curve_points>(
        "points",
        "Core positions along the line, shape (n, 3), in the grid's length units\n"
        "and refined to sub-voxel accuracy."),
    array_ro<DisclinationCurve, &curve_cos_beta>("cos_beta",
                                                 "`cos(beta)` at each site, shape (n,). Colour the line by this."),
    array_ro<DisclinationCurve, &curve_curvatures>("curvatures", "Curvature of the line at each site, shape (n,)."),
    array_ro<DisclinationCurve, &curve_torsions>("torsions", "Torsion of the line at each site, shape (n,)."),
    ro<DisclinationCurve, &DisclinationCurve::length>("length", "Contour length, in the grid's own length units."),
    ro<DisclinationCurve, &DisclinationCurve::is_loop>(
        "is_loop", "Whether the two ends meet, which is what makes the line a loop."),
    ro<DisclinationCurve, &DisclinationCurve::mean_cos_beta>("mean_cos_beta", "Mean of `cos(beta)` along the line."),
    ro<DisclinationCurve, &DisclinationCurve::mean_curvature>(
        "mean_curvature", "Mean curvature of the line. A planar circular loop reads 1/r."),
    ro<DisclinationCurve, &DisclinationCurve::surface_mean_curvature>(
        "surface_mean_curvature",
        "Mean curvature of the `s` isosurface around the line, positive around a\n"
        "core and near 1/(2R) at the tube radius R."),
    ro<DisclinationCurve, &DisclinationCurve::surface_gaussian_curvature>(
        "surface_gaussian_curvature", "Gaussian curvature of that surface, near zero along a straight stretch."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- DisclinationLine ------------------------------------------------------------

PyObject* line_vertices(const DisclinationLine& l) { return points_array(l.vertices); }
// Tangents share the (n, 3) point layout with vertices.
PyObject* line_tangents(const DisclinationLine& l) { return points_array(l.tangents); }
PyObject* line_curvatures(const DisclinationLine& l) { return values_array(l.curvatures); }
PyObject* line_torsions(const DisclinationLine& l) { return values_array(l.torsions); }
// The charge enum is turned into its name through charge_name and returned as a Python str.
PyObject* line_charge(const DisclinationLine& l) { return to_python(std::string(charge_name(l.charge))); }

// len() of a line counts its vertices, not its segments.
Py_ssize_t line_len(PyObject* self) {
    if (!check_readable(self)) return -1;
    return static_cast<Py_ssize_t>(unwrap<DisclinationLine>(self).vertices.size());
}

PyGetSetDef line_getset[] = {
    array_ro<DisclinationLine, &line_vertices>("vertices", "Ordered vertex positions, shape (n, 3)."),
    array_ro<DisclinationLine, &line_tangents>("tangents", "Unit tangent vectors at each vertex, shape (n, 3)."),
    array_ro<DisclinationLine, &line_curvatures>("curvatures", "Frenet curvature |dT/ds| at each vertex, shape (n,)."),
    array_ro<DisclinationLine, &line_torsions>("torsions", "Frenet-Serret torsion at each vertex, shape (n,)."),
    array_ro<DisclinationLine, &line_charge>(
        "charge", "Topological charge as a string: \"half_plus\", \"half_minus\", or \"anti\"."),
    ro<DisclinationLine, &DisclinationLine::is_loop>("is_loop", "True if the line forms a closed loop."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Unlike DisclinationCurve, where length and mean_curvature are attributes, a line exposes them as
// zero-argument methods.
constexpr MethodSpec line_methods[] = {
    nullary<DisclinationLine, "length", &DisclinationLine::length>(
        "Total arc length: sum of Euclidean distances between consecutive vertices."),
    nullary<DisclinationLine, "mean_curvature", &DisclinationLine::mean_curvature>(
        "Mean Frenet curvature over all vertices."),
};

// ---- DisclinationEvent -----------------------------------------------------------

PyObject* event_kind(const DisclinationEvent& e) { return to_python(std::string(event_kind_name(e.kind))); }
// The position goes out as a (3,) array read from the event's own storage.
PyObject* event_position(const DisclinationEvent& e) { return new_array(e.position.data(), {3}); }

// kind and position go through array_ro so they can be converted; frame is a plain field.
PyGetSetDef event_getset[] = {
    array_ro<DisclinationEvent, &event_kind>(
        "kind", "Event type as a string: \"creation\", \"annihilation\", or \"reconnection\"."),
    ro<DisclinationEvent, &DisclinationEvent::frame>("frame", "Frame index at which the event is recorded."),
    array_ro<DisclinationEvent, &event_position>("position", "Approximate position of the event, shape (3,)."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Reads one flat double array and splits it into points. When count is given, the reader is asked
// for exactly 3*count doubles; count 4 means 12 doubles and yields 4 points. A length that is not
// a multiple of 3 is rejected. The memcpy depends on the layout checked by the static_assert, and
// it is skipped for an empty array.
bool load_points(StateReader& r, std::vector<Vec3>& out, std::optional<std::uint64_t> count = std::nullopt) {
    std::vector<double> v;
    if (!r.array(v, count ? std::optional<std::uint64_t>(3 * *count) : std::nullopt) || v.size() % 3 != 0) return false;
    out.resize(v.size() / 3);
    if (!v.empty()) std::memcpy(out.data(), v.data(), v.size() * sizeof(double));
    return true;
}

}  // namespace

// A curve: the site count, each site's 14 values, the scalars, then the
// Frenet arrays (one entry per site each).
template <>
struct Pickle<DisclinationCurve> {
    // Writes fields in a fixed order that load reads back in the same order; changing one side
    // alone breaks every saved state.
    static void save(StateWriter& w, const DisclinationCurve& c) {
        // The site count comes first, because load needs it to know how many sites to read and how
        // long the arrays that follow must be.
        w.u64(c.sites.size());
        for (const DisclinationSite& s : c.sites) {
            w.f64(s.s);
            for (double v : s.tangent) w.f64(v);
            for (double v : s.omega) w.f64(v);
            w.f64(s.cos_beta);
            for (std::uint64_t v : s.cell) w.u64(v);
            for (double v : s.position) w.f64(v);
        }
        // The five scalars and the loop flag follow the sites, in the same order load expects
        // them.
        w.f64(c.length);
        w.f64(c.mean_cos_beta);
        w.f64(c.mean_curvature);
        w.f64(c.surface_mean_curvature);
        w.f64(c.surface_gaussian_curvature);
        w.flag(c.is_loop);
        // Tangents are written as a flat run of doubles, three per point.
        w.array(flat(c.tangents));
        w.array(c.curvatures);
        w.array(c.torsions);
    }
    // Returns nullopt on any short or malformed read, never a partly filled curve.
    static std::optional<DisclinationCurve> load(StateReader& r) {
        DisclinationCurve c;
        std::uint64_t n = 0;
        if (!r.u64(n)) return std::nullopt;
        // Sites are read one by one (no reservation from an untrusted count):
        // a count larger than the state ends at the state's end.
        for (std::uint64_t k = 0; k < n; ++k) {
            // Each site is read field by field; once ok is false, the && chain stops further reads
            // for that site.
            DisclinationSite s;
            bool ok = r.f64(s.s);
            for (double& v : s.tangent) ok = ok && r.f64(v);
            for (double& v : s.omega) ok = ok && r.f64(v);
            ok = ok && r.f64(s.cos_beta);
            for (std::uint64_t& v : s.cell) ok = ok && r.u64(v);
            for (double& v : s.position) ok = ok && r.f64(v);
            // Any failed read inside a site abandons the whole load.
            if (!ok) return std::nullopt;
            c.sites.push_back(s);
        }
        // The tangent, curvature and torsion arrays must each hold n entries, n being the site
        // count, so the Frenet arrays stay aligned with the sites.
        if (!r.f64(c.length) || !r.f64(c.mean_cos_beta) || !r.f64(c.mean_curvature) ||
            !r.f64(c.surface_mean_curvature) || !r.f64(c.surface_gaussian_curvature) || !r.flag(c.is_loop) ||
            !load_points(r, c.tangents, n) || !r.array(c.curvatures, n) || !r.array(c.torsions, n))
            return std::nullopt;
        return c;
    }
};

template <>
struct Pickle<DisclinationLine> {
    // A line saves no separate count; each array carries its own length.
    static void save(StateWriter& w, const DisclinationLine& l) {
        w.flag(l.is_loop);
        // The charge enum is stored as its integer code.
        w.u64(static_cast<std::uint64_t>(l.charge));
        w.array(flat(l.vertices));
        w.array(flat(l.tangents));
        w.array(l.curvatures);
        w.array(l.torsions);
    }
    static std::optional<DisclinationLine> load(StateReader& r) {
        DisclinationLine l;
        std::uint64_t code = 0;
        // The code is range-checked against kLineChargeCodes before the cast, so charge only ever
        // holds one of the listed enum values.
        if (!r.flag(l.is_loop) || !r.u64(code) || code >= kestrin::kLineChargeCodes) return std::nullopt;
        l.charge = static_cast<kestrin::LineCharge>(code);
        // No length is imposed here, so vertices, tangents, curvatures and torsions are not
        // checked against one another.
        if (!load_points(r, l.vertices) || !load_points(r, l.tangents) || !r.array(l.curvatures) ||
            !r.array(l.torsions))
            return std::nullopt;
        return l;
    }
};

template <>
struct Pickle<DisclinationEvent> {
    // An event is three fields in a fixed order: kind code, frame, then the three position
    // components.
    static void save(StateWriter& w, const DisclinationEvent& e) {
        w.u64(static_cast<std::uint64_t>(e.kind));
        w.u64(e.frame);
        for (double v : e.position) w.f64(v);
    }
    static std::optional<DisclinationEvent> load(StateReader& r) {
        DisclinationEvent e;
        std::uint64_t code = 0;
        // The kind code is validated before frame is read; an out-of-range code stops the load
        // there.
        if (!r.u64(code) || code >= kestrin::kEventKindCodes || !r.u64(e.frame)) return std::nullopt;
        e.kind = static_cast<kestrin::EventKind>(code);
        // Each of the three position components must be present, or the event is rejected.
        for (double& v : e.position)
            if (!r.f64(v)) return std::nullopt;
        return e;
    }
};

// Builds the three class descriptions and registers them. The && chain stops at the first
// add_class that fails, so later classes are not added and false is returned.
bool add_disclinations(PyObject* module) {
    ClassSpec line{
        .name = "DisclinationLine",
        .doc =
            "A reconstructed disclination line: ordered vertices with Frenet-Serret geometry.\n\n"
            "Its charge reads \"half_plus\", \"half_minus\" or \"anti\"; `length()` leaves out the\n"
            "closing segment of a loop.",
        .methods = line_methods,
        .getset = line_getset,
        .repr = &repr<DisclinationLine, &kestrin::line_repr>,
        .len = &line_len,
        .pickle = picklable<DisclinationLine>(),
    };
    // A curve has no methods entry; its length and curvature means are attributes.
    ClassSpec curve{
        .name = "DisclinationCurve",
        .doc =
            "One disclination line, read off the disclination density tensor.\n\n"
            "A line and the axis of a tube at once, so it reports two curvatures: its own,\n"
            "and that of the `s` isosurface around it.",
        .getset = curve_getset,
        .repr = &repr<DisclinationCurve, &kestrin::curve_repr>,
        .len = &curve_len,
        .pickle = picklable<DisclinationCurve>(),
    };
    // Events get no len slot, so len() is not defined for them.
    ClassSpec event{
        .name = "DisclinationEvent",
        .doc =
            "A detected topological event between two consecutive simulation frames.\n\n"
            "Its kind reads \"creation\", \"annihilation\" or \"reconnection\".",
        .getset = event_getset,
        .repr = &repr<DisclinationEvent, &kestrin::event_repr>,
        .pickle = picklable<DisclinationEvent>(),
    };
    return add_class<DisclinationLine>(module, line) && add_class<DisclinationCurve>(module, curve) &&
           add_class<DisclinationEvent>(module, event);
}

}  // namespace kpy
