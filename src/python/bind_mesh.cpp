// The mesh group: wall curves (PlaneCurve), the confined mesher
// (confined_mesh) and its result (ConfinedMesh).
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "confined/anchoring.hpp"
#include "core/numfmt.hpp"
#include "mesh/confined_mesh.hpp"
#include "mesh/epitrochoid.hpp"
#include "mesh/mesh_params_table.hpp"
#include "mesh/poly_curve.hpp"
#include "python/toolkit/args.hpp"
#include "python/toolkit/cancellable.hpp"
#include "python/toolkit/members.hpp"
#include "python/mesh_docs.hpp"
#include "python/mesh_records.hpp"
#include "python/toolkit/pickling.hpp"
#include "python/toolkit/records.hpp"
#include "python/registration.hpp"
#include "python/vtk_files.hpp"

namespace kpy {

namespace dec = kestrin::dec;

namespace confined = kestrin::confined;

namespace mesh = kestrin::mesh;

// A refused mesh is a fault in the caller's parameters: ValueError with the
// mesher's text. (An interrupted one never reaches here: the signal handler's
// exception is already pending.)
template <>
struct ErrorTranslator<mesh::MeshError> {
    static PyObject* exception_type() { return PyExc_ValueError; }
    static std::string message(const mesh::MeshError& e) { return e.text(); }
};

namespace {

using dec::Point2;
using mesh::ConfinedMesh2;
namespace fmt = kestrin::fmt;
namespace docs = mesh_docs;

// Raises ValueError and passes back raise's result, so a binding can write `return
// value_error(...)`; the bool helpers ignore the result and return false themselves.
PyObject* value_error(const std::string& msg) { return raise(PyExc_ValueError, msg); }

// ---- Reading `features` ------------------------------------------------------

struct Features {
    // Set only by the string "auto"; `values` then stays empty.
    bool automatic = false;
    // Explicit feature parameters in the caller's units: from_points checks them against the point
    // count, while from_callable rescales them to sample indices.
    std::vector<double> values;
};

// Returns true with an exception set on no path and false with one always set. Missing or None
// leaves both fields at their defaults. A string must be exactly "auto". Any other object is read
// as a sequence of floats, and a failed item replaces the pending error with one ValueError.
bool read_features(PyObject* o, Features& out) {
    if (!o || o == Py_None) return true;
    if (PyUnicode_Check(o)) {
        std::string s;
        if (!convert(o, "features", s)) return false;  // a str that cannot be encoded
        // Assigns and returns true in one expression, so "auto" ends the read with success.
        if (s == "auto") return out.automatic = true;
        value_error(std::string("features takes a sequence of parameters or the string \"auto\", not \"") + s + "\"");
        return false;
    }
    // Clears whatever error the failed conversion left, such as a TypeError, so the caller sees
    // one uniform ValueError for every bad sequence or item.
    auto refuse = [] {
        PyErr_Clear();
        value_error("features must be a sequence of floats or the string \"auto\"");
        return false;
    };
    // A snapshot (convert.hpp): an item's __float__ may change the caller's list.
    Ref seq = snapshot(o);
    if (!seq) return refuse();
    // The snapshot is a tuple, so its size and items are read with the unchecked tuple macros.
    const Py_ssize_t n = PyTuple_GET_SIZE(seq.get());
    out.values.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        const double v = PyFloat_AsDouble(PyTuple_GET_ITEM(seq.get(), i));
        // -1.0 is a legal float, so a failure is recognised only when an error is also pending.
        if (v == -1.0 && PyErr_Occurred()) return refuse();
        out.values.push_back(v);
    }
    return true;
}

// Rejects NaN and both infinities; finite values of any size pass, with no reduction to one period
// here.
bool check_u(double u) {
    if (std::isfinite(u)) return true;
    value_error("u must be finite");
    return false;
}

// Builds a two-float tuple (x, y) for the point queries.
PyObject* pair(Point2 p) { return Py_BuildValue("(dd)", p.x, p.y); }

// Kind defaults to epitrochoid and period to 0; only from_callable passes its period, which
// pickling later writes for a callable-built curve.
PyObject* wrap_curve(mesh::CurveHandle c, std::string description,
                     CurveRecord::Kind kind = CurveRecord::Kind::epitrochoid, double period = 0.0) {
    return wrap(CurveRecord{std::move(c), std::move(description), kind, period});
}

// Reported whenever PolyCurve::make or make_auto returns an empty optional for a point table.
constexpr const char* kRejectedTable =
    "a wall needs at least three points enclosing a non-zero area; check for a repeated first point or a "
    "self-intersection";

// ---- PlaneCurve constructors -----------------------------------------------------

constexpr auto kEpitrochoidSig = sig("epitrochoid", {"q", opt("d", "0.99"), opt("r", "1.0")});
constexpr auto kFromPointsSig = sig("from_points", {"points", opt("features", "None")});
// The default period text is 2π written out, matching the value set before conversion in
// from_callable.
constexpr auto kFromCallableSig =
    sig("from_callable", {"f", opt("samples", "1024"), opt("period", "6.283185307179586"), opt("features", "None")});

PyObject* epitrochoid(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    double q, d = 0.99, r = 1.0;
    if (!parse(kEpitrochoidSig, a, n, kw, q, d, r)) return nullptr;
    // NaN fails isfinite, so it is refused here rather than slipping past the later comparisons.
    if (!std::isfinite(q) || q < 1.0) return value_error("q must be at least 1");
    // k = 2(q - 1) is the cusp count: q = 2.5 gives k = 3 and passes; q = 2.3 gives k = 2.6, which
    // is 0.4 from an integer and is refused. The 1e-9 tolerance absorbs rounding in q.
    const double k = 2.0 * (q - 1.0);
    if (std::abs(k - std::round(k)) > 1e-9)
        return value_error("q must be a half-integer, so that 2(q - 1) is the cusp count");
    // 500001 is the largest q whose cusp count 2(q - 1) stays within 1000000.
    if (q > 500001.0) return value_error("q must be at most 500001: the cusp count 2(q - 1) is capped at 1000000");
    // Written as a negated range so that NaN, which fails every comparison, is refused too.
    if (!(d > 0.0 && d <= 1.0)) return value_error("d must lie in (0, 1]");
    // !(r > 0) catches zero, negatives and NaN; isfinite catches +inf.
    if (!(r > 0.0) || !std::isfinite(r)) return value_error("r must be positive");
    return wrap_curve(
        std::make_shared<const mesh::Epitrochoid>(q, d, r),
        "epitrochoid(q=" + fmt::shortest(q) + ", d=" + fmt::shortest(d) + ", r=" + fmt::shortest(r) + ")");
}

// Reads the array buffer as consecutive x, y pairs, one per row. Whether the rows form a usable
// wall is decided by PolyCurve, not here.
PyObject* from_points(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    CastArray points;
    PyObject* features_obj = nullptr;
    if (!parse(kFromPointsSig, a, n, kw, points, features_obj)) return nullptr;
    if (points.ndim() != 2 || points.dim(1) != 2) return value_error("points must have shape (n, 2)");
    Features features;
    if (!read_features(features_obj, features)) return nullptr;
    const std::size_t count = static_cast<std::size_t>(points.dim(0));
    const double* data = points.data();
    std::vector<Point2> pts(count);
    for (std::size_t i = 0; i < count; ++i) pts[i] = {data[2 * i], data[2 * i + 1]};
    std::optional<mesh::PolyCurve> c;
    if (features.automatic) {
        c = mesh::PolyCurve::make_auto(pts);
    } else {
        // Each explicit feature must be finite and lie in [0, count): with 100 points, 99.5 passes
        // and 100 is refused before make is called.
        for (double f : features.values)
            if (!(std::isfinite(f) && f >= 0.0 && f < static_cast<double>(count)))
                return value_error("feature " + fmt::shortest(f) + " is outside the parameter range [0, " +
                                   fmt::integer(std::uint64_t{count}) + ")");
        c = mesh::PolyCurve::make(pts, features.values);
    }
    if (!c) return value_error(kRejectedTable);
    // Counted from the built curve, so with "auto" the description reports the features make_auto
    // found.
    const std::size_t nf = c->features().size();
    return wrap_curve(
        std::make_shared<const mesh::PolyCurve>(std::move(*c)),
        "from_points(n=" + fmt::integer(std::uint64_t{count}) + ", features=" + fmt::integer(std::uint64_t{nf}) + ")",
        CurveRecord::Kind::points);
}

// collect only sorts the four arguments into slots by position or keyword; the callable check and
// the conversions of samples and period are done by hand below, in parameter order.
PyObject* from_callable(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    std::array<PyObject*, 5> slots{};
    if (!collect(kFromCallableSig.name, kFromCallableSig.params.data(), 4, kFromCallableSig.required, a, n, kw,
                 slots.data()))
        return nullptr;
    PyObject* f = slots[0];
    // Defaults match the signature text and apply when a slot was left empty.
    std::uint64_t samples = 1024;
    double period = 2.0 * std::numbers::pi;
    if (!PyCallable_Check(f))
        return raise(PyExc_TypeError,
                     std::string("argument 'f': '") + Py_TYPE(f)->tp_name + "' object is not callable");
    if (slots[1] && !convert(slots[1], "samples", samples)) return nullptr;
    if (slots[2] && !convert(slots[2], "period", period)) return nullptr;
    // Three samples is the least that can enclose an area.
    if (samples < 3) return value_error("samples must be at least 3");
    if (!(period > 0.0) || !std::isfinite(period)) return value_error("period must be positive and finite");
    // Features are an argument: read before f is called.
    Features features;
    if (!read_features(slots[3], features)) return nullptr;
    std::vector<Point2> pts;
    pts.reserve(samples);
    const double ns = static_cast<double>(samples);
    for (std::uint64_t i = 0; i < samples; ++i) {
        // Samples are evenly spaced over [0, period), never reaching period itself: samples = 4
        // with period 2π gives u = 0, π/2, π, 3π/2.
        const double u = static_cast<double>(i) * period / ns;
        Ref uo = Ref::steal(PyFloat_FromDouble(u));
        if (!uo) return nullptr;
        // f receives one float; any exception it raises is passed on.
        Ref res = Ref::steal(PyObject_CallOneArg(f, uo.get()));
        if (!res) return nullptr;  // f's own exception, unchanged
        double xy[2];
        bool ok = false;
        // Read from a snapshot: x's __float__ may empty the list f returned.
        if (Ref seq = snapshot(res.get()); seq && PyTuple_GET_SIZE(seq.get()) == 2) {
            ok = true;
            for (int k = 0; k < 2 && ok; ++k) {
                xy[k] = PyFloat_AsDouble(PyTuple_GET_ITEM(seq.get(), k));
                // Stops at the first coordinate that fails to convert.
                ok = !(xy[k] == -1.0 && PyErr_Occurred());
            }
        }
        if (!ok) {
            // Drops the conversion error so that the message can name the u that failed.
            PyErr_Clear();
            return value_error("f(" + fmt::shortest(u) + ") must return two floats (x, y)");
        }
        if (!std::isfinite(xy[0]) || !std::isfinite(xy[1]))
            return value_error("f(" + fmt::shortest(u) + ") returned a non-finite point");
        pts.push_back({xy[0], xy[1]});
    }
    std::optional<mesh::PolyCurve> c;
    if (features.automatic) {
        c = mesh::PolyCurve::make_auto(pts);
    } else {
        std::vector<double> idx;
        // Features given in f's parameter become sample indices, v·samples/period: with period 2π
        // and 1024 samples, a feature at π becomes index 512.
        for (double v : features.values) idx.push_back(v * ns / period);
        c = mesh::PolyCurve::make(pts, idx);
    }
    if (!c) return value_error("the sampled wall encloses no area; check the parametrisation and the period");
    // The period is stored in the record so that pickling can write it for a callable-built curve.
    return wrap_curve(std::make_shared<const mesh::PolyCurve>(std::move(*c)),
                      "from_callable(samples=" + fmt::integer(samples) + ", period=" + fmt::shortest(period) + ")",
                      CurveRecord::Kind::callable, period);
}

// ---- PlaneCurve methods -----------------------------------------------------------

const mesh::PlaneCurve& curve_of(PyObject* self) { return *unwrap<CurveRecord>(self).curve; }

// One signature per method name, built at compile time, so argument errors name the query that was
// called.
template <Lit Name>
struct PointQuery {
    static constexpr auto signature = sig(Name.s, {"u"});
};

// F's result type chooses the Python value: a Point2 becomes an (x, y) tuple and anything else a
// float. decltype(v) is const Point2 because v is declared const auto.
template <Lit Name, auto F>
PyObject* point_method(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    double u;
    if (!parse(PointQuery<Name>::signature, a, n, kw, u) || !check_u(u)) return nullptr;
    const auto v = F(curve_of(self), u);
    if constexpr (std::is_same_v<decltype(v), const Point2>)
        return pair(v);
    else
        return PyFloat_FromDouble(v);
}

// Binds a method name and a curve lambda into one MethodSpec, so each point query below takes a
// single line.
template <Lit Name, auto F>
constexpr MethodSpec query(const char* doc) {
    return method<&point_method<Name, F>>(PointQuery<Name>::signature, doc);
}

constexpr auto kSampleSig = sig("sample", {"n"});

// Evaluates n points evenly spaced over one period, with the same spacing as from_callable, and
// returns them as an (n, 2) array.
PyObject* sample(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    std::uint64_t count;
    if (!parse(kSampleSig, a, n, kw, count)) return nullptr;
    if (count == 0) return value_error("n must be positive");
    // The buffer takes 2·count doubles of 8 bytes, which is 16·count bytes, so larger counts raise
    // MemoryError before the size can overflow.
    if (count > static_cast<std::uint64_t>(PTRDIFF_MAX / 16)) return PyErr_NoMemory();
    const mesh::PlaneCurve& c = curve_of(self);
    std::vector<double> xy(2 * count);
    const double period = c.period(), nd = static_cast<double>(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const Point2 p = c.point(static_cast<double>(i) * period / nd);
        xy[2 * i] = p.x, xy[2 * i + 1] = p.y;
    }
    return new_array(xy.data(), {static_cast<npy_intp>(count), 2});
}

PyObject* curve_period(PyObject* self, void*) { return PyFloat_FromDouble(curve_of(self).period()); }
// Returns a fresh Python list of floats on each access.
PyObject* curve_features(PyObject* self, void*) {
    const auto f = curve_of(self).features();
    return to_list(f, [](double v) { return PyFloat_FromDouble(v); });
}
// Prefixes the stored description, giving for example "PlaneCurve.from_points(n=…, features=…)".
std::string curve_repr(const CurveRecord& c) { return "PlaneCurve." + c.description; }

// Three static constructors, five single-parameter queries and sample.
constexpr MethodSpec curve_methods[] = {
    static_method<epitrochoid>(kEpitrochoidSig, docs::kEpitrochoid),
    static_method<from_points>(kFromPointsSig, docs::kFromPoints),
    static_method<from_callable>(kFromCallableSig, docs::kFromCallable),
    query<"point", [](const mesh::PlaneCurve& c, double u) { return c.point(u); }>("Position at parameter `u`."),
    query<"tangent", [](const mesh::PlaneCurve& c, double u) { return c.tangent(u); }>(
        "Unit tangent at parameter `u`."),
    query<"inward_normal", [](const mesh::PlaneCurve& c, double u) { return c.inward_normal(u); }>(
        "Inward unit normal at parameter `u`."),
    query<"curvature_radius", [](const mesh::PlaneCurve& c, double u) { return c.curvature_radius(u); }>(
        "Radius of curvature at parameter `u`, `inf` where the wall is straight."),
    query<"speed", [](const mesh::PlaneCurve& c, double u) { return c.speed(u); }>(
        "`|r'(u)|`, the speed of the parametrisation."),
    method<sample>(kSampleSig, docs::kSample),
};

// Both properties are read-only: no setter is given.
PyGetSetDef curve_getset[] = {
    {"period", &curve_period, nullptr, "Parameter length of one circuit.", nullptr},
    {"features", &curve_features, nullptr, "Parameters of the corners and cusps.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- confined_mesh ---------------------------------------------------------------

constexpr auto kConfinedMeshSig = record_sig<mesh::MeshParams>("confined_mesh", "curve");

// Parses the mesh parameters and a curve, validates the parameters, and then runs the mesher under
// run_cancellable with a cancel flag it can poll. An empty result means the run was interrupted
// and an exception is already set. A MeshError becomes ValueError through the translator above.
PyObject* confined_mesh_py(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    const CurveRecord* curve = nullptr;
    mesh::MeshParams p;
    if (!parse_record(kConfinedMeshSig, a, n, kw, p, curve)) return nullptr;
    // Bad parameters are refused before any meshing work starts.
    if (!unwrap_or_raise(mesh::check_mesh_params(p))) return nullptr;
    // Our own reference: the curve outlives the call whatever Python does.
    mesh::CurveHandle handle = curve->curve;
    // The lambda captures handle and p by reference; both live on this frame until run_cancellable
    // returns.
    auto result =
        run_cancellable([&](const std::atomic<bool>& cancel) { return mesh::confined_mesh(handle, p, &cancel); });
    if (!result) return nullptr;
    auto rec = unwrap_or_raise(std::move(*result));
    if (!rec) return nullptr;
    // A mesh with no triangles is refused even though the mesher reported success.
    if (rec->n_triangles == 0)
        return value_error("the mesh came out empty; check that the curve encloses an area at this h_bulk");
    return wrap(std::move(*rec));
}

// ---- ConfinedMesh ------------------------------------------------------------------

template <PyObject* (*F)(const ConfinedMesh2&)>
PyObject* getter(PyObject* self, void*) {
    if (!check_readable(self)) return nullptr;
    return guarded([&] { return F(unwrap<ConfinedMesh2>(self)); });
}

// Flattens the points to x, y pairs and builds an (n, 2) array from them.
PyObject* points_array(const std::vector<Point2>& v) {
    std::vector<double> xy(2 * v.size());
    for (std::size_t i = 0; i < v.size(); ++i) xy[2 * i] = v[i].x, xy[2 * i + 1] = v[i].y;
    return new_array(xy.data(), {static_cast<npy_intp>(v.size()), 2});
}

PyObject* vertices(const ConfinedMesh2& m) { return points_array(m.mesh.vertices); }
PyObject* triangles(const ConfinedMesh2& m) {
    // Indices are widened to int64 for the array, three per triangle in stored order.
    std::vector<std::int64_t> t(3 * m.mesh.triangles.size());
    for (std::size_t i = 0; i < m.mesh.triangles.size(); ++i)
        for (std::size_t k = 0; k < 3; ++k) t[3 * i + k] = static_cast<std::int64_t>(m.mesh.triangles[i][k]);
    return new_array(t.data(), {static_cast<npy_intp>(m.mesh.triangles.size()), 3});
}
PyObject* boundary_vertices(const ConfinedMesh2& m) {
    std::vector<std::int64_t> b(m.boundary_vertices.begin(), m.boundary_vertices.end());
    return new_array(b.data(), {static_cast<npy_intp>(b.size())});
}
PyObject* boundary_params(const ConfinedMesh2& m) {
    return new_array(m.boundary_params.data(), {static_cast<npy_intp>(m.boundary_params.size())});
}
PyObject* boundary_normals(const ConfinedMesh2& m) { return points_array(m.boundary_normals); }

PyObject* boundary_normal_angles(const ConfinedMesh2& m) {
    // The angles are computed again from the mesh on every access, not stored.
    const auto th = confined::wall_normal_angles(m);
    return new_array(th.data(), {static_cast<npy_intp>(th.size())});
}

// Forwards to the to_python overload for V; the counts below are widened with braces to uint64_t
// first, which refuses any narrowing at compile time.
template <class V>
PyObject* py(V v) {
    return to_python(v);
}
PyObject* n_vertices(const ConfinedMesh2& m) { return py(std::uint64_t{m.n_vertices}); }
PyObject* n_triangles(const ConfinedMesh2& m) { return py(std::uint64_t{m.n_triangles}); }
PyObject* n_boundary(const ConfinedMesh2& m) { return py(std::uint64_t{m.n_boundary}); }
PyObject* min_angle(const ConfinedMesh2& m) { return py(m.quality.min_angle_deg); }
PyObject* max_angle(const ConfinedMesh2& m) { return py(m.quality.max_angle_deg); }
PyObject* obtuse(const ConfinedMesh2& m) { return py(m.quality.obtuse); }
PyObject* worst_cot(const ConfinedMesh2& m) { return py(m.quality.worst_cot_weight); }
PyObject* min_edge(const ConfinedMesh2& m) { return py(m.quality.min_edge); }
PyObject* max_edge(const ConfinedMesh2& m) { return py(m.quality.max_edge); }
PyObject* min_area(const ConfinedMesh2& m) { return py(m.quality.min_area); }

constexpr auto kImposedSig = sig("imposed_charge", {opt("q_anchor", "1.0")});
constexpr auto kAnchorQSig = sig("anchoring_q", {opt("q_anchor", "1.0"), opt("s0", "1.0")});
constexpr auto kAnchorDirSig = sig("anchoring_director", {opt("q_anchor", "1.0")});

// Returns a tuple (charge, worst step in degrees, number of steps over 90) built from the mesh's
// imposed_charge for the given q_anchor.
PyObject* imposed_charge(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    double q = 1.0;
    if (!parse(kImposedSig, a, n, kw, q)) return nullptr;
    const auto c = unwrap<ConfinedMesh2>(self).imposed_charge(q);
    return Py_BuildValue("(ddK)", c.charge, c.worst_step_deg, static_cast<unsigned long long>(c.steps_over_90));
}

// Each row from anchoring_q holds two values; the rows are flattened into an (n, 2) array.
PyObject* anchoring_q(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    double q = 1.0, s0 = 1.0;
    if (!parse(kAnchorQSig, a, n, kw, q, s0)) return nullptr;
    const auto rows = confined::anchoring_q(unwrap<ConfinedMesh2>(self), q, s0);
    std::vector<double> out(2 * rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) out[2 * i] = rows[i][0], out[2 * i + 1] = rows[i][1];
    return new_array(out.data(), {static_cast<npy_intp>(rows.size()), 2});
}

// Returns one two-component director per row from anchoring_directors, as an (n, 2) array.
PyObject* anchoring_director(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    double q = 1.0;
    if (!parse(kAnchorDirSig, a, n, kw, q)) return nullptr;
    return points_array(confined::anchoring_directors(unwrap<ConfinedMesh2>(self), q));
}

// Shows the three counts and the minimum angle fixed to 2 decimals.
std::string mesh_repr(const ConfinedMesh2& m) {
    return "ConfinedMesh(vertices=" + fmt::integer(std::uint64_t{m.n_vertices}) +
           ", triangles=" + fmt::integer(std::uint64_t{m.n_triangles}) +
           ", boundary=" + fmt::integer(std::uint64_t{m.n_boundary}) +
           ", min_angle=" + fmt::fixed(m.quality.min_angle_deg, 2) + " deg)";
}

constexpr MethodSpec mesh_methods[] = {
    method<imposed_charge>(kImposedSig, docs::kImposedCharge),
    method<anchoring_q>(kAnchorQSig, docs::kAnchoringQ),
    method<anchoring_director>(kAnchorDirSig, docs::kAnchoringDirector),
    method<mesh_to_vtk>(kToVtkSig, kMeshToVtkDoc),
};

// Every property is read-only, and each runs through getter, which checks readability first.
PyGetSetDef mesh_getset[] = {
    {"vertices", &getter<vertices>, nullptr, "Vertex positions, `(n_vertices, 2)`.", nullptr},
    {"triangles", &getter<triangles>, nullptr, "Triangle vertex indices, `(n_triangles, 3)`.", nullptr},
    {"boundary_vertices", &getter<boundary_vertices>, nullptr,
     "Indices of the vertices on the wall, in order along it.", nullptr},
    {"boundary_params", &getter<boundary_params>, nullptr, "Curve parameter at each boundary vertex.", nullptr},
    {"boundary_normals", &getter<boundary_normals>, nullptr,
     "Inward unit normal at each boundary vertex, `(n_boundary, 2)`.", nullptr},
    {"boundary_normal_angles", &getter<boundary_normal_angles>, nullptr, docs::kNormalAngles, nullptr},
    {"n_vertices", &getter<n_vertices>, nullptr, nullptr, nullptr},
    {"n_triangles", &getter<n_triangles>, nullptr, nullptr, nullptr},
    {"n_boundary", &getter<n_boundary>, nullptr, nullptr, nullptr},
    {"min_angle_deg", &getter<min_angle>, nullptr, docs::kMinAngle, nullptr},
    {"max_angle_deg", &getter<max_angle>, nullptr, nullptr, nullptr},
    {"obtuse", &getter<obtuse>, nullptr, "Triangles with an angle past a right angle.", nullptr},
    {"worst_cot_weight", &getter<worst_cot>, nullptr,
     "The most negative cotangent weight in the Laplacian; zero when every\nweight is non-negative.", nullptr},
    {"min_edge", &getter<min_edge>, nullptr, nullptr, nullptr},
    {"max_edge", &getter<max_edge>, nullptr, nullptr, nullptr},
    {"min_area", &getter<min_area>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// confined_mesh is the only module-level function in this group.
constexpr MethodSpec functions[] = {
    function<confined_mesh_py>(kConfinedMeshSig, docs::kConfinedMesh),
};

}  // namespace

// Layout: a kind word, then q, d and r for an epitrochoid, or else the period, the point count,
// the points as x, y pairs, the feature count and the features. The dynamic_cast to a reference
// throws std::bad_cast for a curve of neither type.
void Pickle<CurveRecord>::save(StateWriter& w, const CurveRecord& c) {
    // The kind written is the one the curve's own type reads back as: an
    // epitrochoid's three numbers, or a table (from points or a callable).
    if (const auto* e = dynamic_cast<const mesh::Epitrochoid*>(c.curve.get())) {
        w.u64(static_cast<std::uint64_t>(CurveRecord::Kind::epitrochoid));
        w.f64(e->q()), w.f64(e->d()), w.f64(e->r());
        return;
    }
    const auto& p = dynamic_cast<const mesh::PolyCurve&>(*c.curve);
    // Any kind other than callable is written as points.
    const bool callable = c.kind == CurveRecord::Kind::callable;
    w.u64(static_cast<std::uint64_t>(callable ? CurveRecord::Kind::callable : CurveRecord::Kind::points));
    // Written for both table kinds; a from_points record carries the default 0.
    w.f64(c.period);
    const auto pts = p.points();
    w.u64(pts.size());
    for (const Point2& q : pts) w.f64(q.x), w.f64(q.y);
    w.u64(p.features().size());
    for (double f : p.features()) w.f64(f);
}
std::optional<CurveRecord> Pickle<CurveRecord>::load(StateReader& r) {
    std::uint64_t kind = 0;
    // Kind values above 2 are refused, since there are three kinds.
    if (!r.u64(kind) || kind > 2) return std::nullopt;
    CurveRecord c;
    c.kind = static_cast<CurveRecord::Kind>(kind);
    if (c.kind == CurveRecord::Kind::epitrochoid) {
        double q, d, rr;
        if (!r.f64(q) || !r.f64(d) || !r.f64(rr)) return std::nullopt;
        // q, d and r are held to the same bounds that epitrochoid() enforces for them before a
        // curve is built from them.
        if (!(q >= 1.0 && q <= 500001.0 && d > 0.0 && d <= 1.0 && rr > 0.0 && std::isfinite(rr))) return std::nullopt;
        c.curve = std::make_shared<const mesh::Epitrochoid>(q, d, rr);
        c.description =
            "epitrochoid(q=" + fmt::shortest(q) + ", d=" + fmt::shortest(d) + ", r=" + fmt::shortest(rr) + ")";
        return c;
    }
    std::uint64_t n = 0, nf = 0;
    // Each count is checked against the words left before anything is sized from it.
    if (!r.f64(c.period) || !r.u64(n) || !r.holds(n, 2)) return std::nullopt;
    std::vector<Point2> pts(n);
    for (auto& q : pts)
        if (!r.f64(q.x) || !r.f64(q.y)) return std::nullopt;
    // A table may not have more features than points.
    if (!r.u64(nf) || nf > n || !r.holds(nf, 1)) return std::nullopt;
    std::vector<double> f(nf);
    for (auto& v : f)
        if (!r.f64(v)) return std::nullopt;
    // The table goes back through PolyCurve::make, so it is validated again. An "auto" curve
    // reloads with the features it found, not through make_auto.
    auto pc = mesh::PolyCurve::make(pts, f);
    if (!pc) return std::nullopt;
    c.curve = std::make_shared<const mesh::PolyCurve>(std::move(*pc));
    // The description is rebuilt from the data, and for a callable curve the sample count is the
    // point count.
    c.description = c.kind == CurveRecord::Kind::points
                        ? "from_points(n=" + fmt::integer(n) + ", features=" + fmt::integer(nf) + ")"
                        : "from_callable(samples=" + fmt::integer(n) + ", period=" + fmt::shortest(c.period) + ")";
    return c;
}

// The curve is written first, with an empty description and period 0, under the kind from kind_of.
// Then come the vertices, the triangles, n_boundary, n_boundary parameters and n_boundary normals,
// and finally the quality figures.
void Pickle<ConfinedMesh2>::save(StateWriter& w, const ConfinedMesh2& m) {
    Pickle<CurveRecord>::save(w, CurveRecord{m.curve, "", kind_of(m), 0.0});
    w.u64(m.mesh.vertices.size());
    for (const Point2& p : m.mesh.vertices) w.f64(p.x), w.f64(p.y);
    w.u64(m.mesh.triangles.size());
    for (const auto& t : m.mesh.triangles) w.u64(t[0]), w.u64(t[1]), w.u64(t[2]);
    // One count covers both boundary_params and boundary_normals, and the reader sizes both from
    // it.
    w.u64(m.n_boundary);
    for (double u : m.boundary_params) w.f64(u);
    for (const Point2& p : m.boundary_normals) w.f64(p.x), w.f64(p.y);
    const auto& q = m.quality;
    w.f64(q.min_angle_deg), w.f64(q.max_angle_deg), w.u64(q.obtuse), w.f64(q.worst_cot_weight);
    w.f64(q.min_edge), w.f64(q.max_edge), w.f64(q.min_area);
}
std::optional<ConfinedMesh2> Pickle<ConfinedMesh2>::load(StateReader& r) {
    // The curve is read first, as save wrote it; any failure inside it fails the whole load.
    auto curve = Pickle<CurveRecord>::load(r);
    if (!curve) return std::nullopt;
    ConfinedMesh2 m;
    m.curve = curve->curve;
    std::uint64_t nv = 0, nt = 0, nb = 0;
    // Each count is checked against the words left before anything is sized
    // from it: a vertex is 2 words, a triangle 3, a wall vertex 3.
    if (!r.u64(nv) || nv > mesh::kMaxMeshPoints || !r.holds(nv, 2)) return std::nullopt;
    std::vector<Point2> v(nv);
    for (auto& p : v)
        if (!r.f64(p.x) || !r.f64(p.y)) return std::nullopt;
    if (!r.u64(nt) || nt > 4 * mesh::kMaxMeshPoints || !r.holds(nt, 3)) return std::nullopt;
    std::vector<dec::Triangle> t(nt);
    for (auto& tri : t)
        for (auto& i : tri) {
            std::uint64_t x = 0;
            // Each triangle index must name a vertex that was read, so x must be below nv.
            if (!r.u64(x) || x >= nv) return std::nullopt;
            i = x;
        }
    // nb may not exceed nv; holds(nb, 3) covers one parameter and two normal coordinates per wall
    // vertex.
    if (!r.u64(nb) || nb > nv || !r.holds(nb, 3)) return std::nullopt;
    m.boundary_params.resize(nb);
    m.boundary_normals.resize(nb);
    for (auto& u : m.boundary_params)
        if (!r.f64(u)) return std::nullopt;
    for (auto& p : m.boundary_normals)
        if (!r.f64(p.x) || !r.f64(p.y)) return std::nullopt;
    auto& q = m.quality;
    if (!r.f64(q.min_angle_deg) || !r.f64(q.max_angle_deg) || !r.u64(q.obtuse) || !r.f64(q.worst_cot_weight) ||
        !r.f64(q.min_edge) || !r.f64(q.max_edge) || !r.f64(q.min_area))
        return std::nullopt;
    // Boundary indices are not stored but rebuilt as 0, 1, …, nb - 1, so the wall is taken to be
    // the first nb vertices.
    m.boundary_vertices.resize(nb);
    for (std::size_t i = 0; i < nb; ++i) m.boundary_vertices[i] = i;
    m.n_vertices = nv, m.n_triangles = nt, m.n_boundary = nb;
    // The mesh is assembled from the read vertices and triangles by from_triangles.
    m.mesh = dec::Mesh::from_triangles(std::move(v), std::move(t));
    return m;
}
// Only epitrochoid or points is returned, so a callable-built curve inside a mesh is saved and
// reloaded as a point table.
CurveRecord::Kind Pickle<ConfinedMesh2>::kind_of(const ConfinedMesh2& m) {
    return dynamic_cast<const mesh::Epitrochoid*>(m.curve.get()) ? CurveRecord::Kind::epitrochoid
                                                                 : CurveRecord::Kind::points;
}

// Registers PlaneCurve, ConfinedMesh and the module functions; && stops at the first failure and
// returns false.
bool register_mesh(PyObject* module) {
    ClassSpec curve{
        .name = "PlaneCurve",
        .doc = nullptr,
        .methods = curve_methods,
        .getset = curve_getset,
        .repr = &repr<CurveRecord, &curve_repr>,
        .pickle = picklable<CurveRecord>(),
    };
    ClassSpec mesh{
        .name = "ConfinedMesh",
        .doc = docs::kConfinedMeshClass,
        .methods = mesh_methods,
        .getset = mesh_getset,
        .repr = &repr<ConfinedMesh2, &mesh_repr>,
        .pickle = picklable<ConfinedMesh2>(),
    };
    // Static so that the table outlives this call; Python keeps pointing at method definitions
    // after they are added.
    static PyMethodDef* const table = method_table(functions);
    return add_class<CurveRecord>(module, curve) && add_class<ConfinedMesh2>(module, mesh) &&
           add_functions(module, table);
}

}  // namespace kpy
