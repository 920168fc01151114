// QField2D, ScalarField2D and VelocityField2D with their NumPy conversions.
#include <cmath>

#include "core/fields2d.hpp"
#include "core/grid.hpp"
#include "core/numfmt.hpp"
#include "core/vertex_count.hpp"
#include "python/toolkit/args.hpp"
#include "python/toolkit/members.hpp"
#include "python/toolkit/pickle_fields.hpp"
#include "python/registration.hpp"

namespace kpy {
namespace {

using kestrin::QField2D;
using kestrin::ScalarField2D;
using kestrin::VelocityField2D;
namespace fmt = kestrin::fmt;

// Signatures the field classes share.
constexpr auto kZeros = sig("zeros", {"nx", "ny", "dx"});
// Shared by QField2D and ScalarField2D, so both from_numpy methods take the same argument names
// and order.
constexpr auto kFromNumpy = sig("from_numpy", {"arr", "nx", "ny", "dx"});
// to_numpy takes no arguments; parsing with it rejects any that are passed.
constexpr auto kToNumpy = sig("to_numpy");

// ---- QField2D ---------------------------------------------------------------

constexpr auto kQUniform = sig("uniform", {"nx", "ny", "dx", "q1", "q2"});
// The order of names here must match the order of outputs passed to parse in q_random.
constexpr auto kQRandom = sig("random_perturbation", {"nx", "ny", "dx", "amplitude", "seed"});
constexpr auto kOrderParam = sig("order_param");
constexpr auto kDirectorAngle = sig("director_angle");

// Static method: the first parameter, the class, is unused.
PyObject* q_zeros(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    std::uint64_t nx, ny;
    double dx;
    if (!parse(kZeros, a, n, kw, nx, ny, dx)) return nullptr;
    return wrap(QField2D::zeros(nx, ny, dx));
}

PyObject* q_uniform(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    std::uint64_t nx, ny;
    double dx, q1, q2;
    if (!parse(kQUniform, a, n, kw, nx, ny, dx, q1, q2)) return nullptr;
    // q1 and q2 are passed as one braced pair, and dx goes last here, unlike in zeros and
    // random_perturbation.
    return wrap(QField2D::uniform(nx, ny, {q1, q2}, dx));
}

// The seed is parsed as a 64-bit integer after amplitude, following the signature's order.
PyObject* q_random(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    std::uint64_t nx, ny, seed;
    double dx, amp;
    if (!parse(kQRandom, a, n, kw, nx, ny, dx, amp, seed)) return nullptr;
    return wrap(QField2D::random_perturbation(nx, ny, dx, amp, seed));
}

// The array must have nx*ny rows and exactly 2 columns. Any mismatch raises ValueError that quotes
// both shapes, so nx=3, ny=4 with a (10, 2) array reports expected (12, 2).
PyObject* q_from_numpy(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    NdArray<2> arr;
    std::uint64_t nx, ny;
    double dx;
    if (!parse(kFromNumpy, a, n, kw, arr, nx, ny, dx)) return nullptr;
    // Checked before anything is allocated for the field.
    if (!kestrin::holds_vertex_count(static_cast<std::uint64_t>(arr.dim(0)), nx, ny) || arr.dim(1) != 2)
        return raise(PyExc_ValueError, "expected shape (" + kestrin::vertex_count_text(nx, ny) + ", 2), got (" +
                                           fmt::integer(static_cast<std::int64_t>(arr.dim(0))) + ", " +
                                           fmt::integer(static_cast<std::int64_t>(arr.dim(1))) + ")");
    // Called with the two components per vertex before the field is built from the array.
    kestrin::checked_storage(nx, ny, 2);
    return wrap(QField2D(kestrin::grid2d(nx, ny, dx), arr.values()));
}

// Exports the interleaved (q1, q2) storage as (len, 2), one row per vertex.
PyObject* q_to_numpy(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    if (!parse(kToNumpy, a, n, kw)) return nullptr;
    const QField2D& q = unwrap<QField2D>(self);
    return new_array(q.data(), {static_cast<npy_intp>(q.len()), 2});
}

// Applies f to each vertex's (q1, q2) and returns the results as a one-dimensional array of length
// len().
template <class F>
PyObject* per_vertex(const QField2D& q, F&& f) {
    std::vector<double> out(q.len());
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = f(q.q1(k), q.q2(k));
    return new_array(out.data(), {static_cast<npy_intp>(out.size())});
}

PyObject* q_order_param(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    if (!parse(kOrderParam, a, n, kw)) return nullptr;
    // Example: q1=0.3 and q2=0.4 give sqrt(0.25)=0.5, so S=1.0.
    return per_vertex(unwrap<QField2D>(self), [](double q1, double q2) { return 2.0 * std::sqrt(q1 * q1 + q2 * q2); });
}

PyObject* q_director_angle(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    if (!parse(kDirectorAngle, a, n, kw)) return nullptr;
    // Halving atan2 maps its (-pi, pi] range to (-pi/2, pi/2]; q1=-1, q2=0 gives pi/2, and q1=0,
    // q2=1 gives pi/4.
    return per_vertex(unwrap<QField2D>(self), [](double q1, double q2) { return std::atan2(q2, q1) * 0.5; });
}

// The mean order parameter is recomputed on every repr call.
std::string q_repr(const QField2D& q) {
    return "QField2D(nx=" + fmt::integer(q.nx()) + ", ny=" + fmt::integer(q.ny()) + ", dx=" + fmt::fixed(q.dx(), 3) +
           ", <S>=" + fmt::fixed(q.mean_order_param(), 4) + ")";
}

// The static_method entries build new fields from arguments; the method and nullary entries read
// an existing one.
constexpr MethodSpec q_methods[] = {
    static_method<q_zeros>(kZeros, "Field with Q = 0 at every vertex."),
    static_method<q_uniform>(kQUniform, "Field with the same (q1, q2) at every vertex."),
    static_method<q_random>(kQRandom,
                            "Seeded random field, each component uniform in [-amplitude, amplitude].\n"
                            "The same seed gives the same field for the same vertex count."),
    static_method<q_from_numpy>(kFromNumpy,
                                "Import from a float64 array of shape (nx*ny, 2) (any strides; the data are copied)."),
    method<q_to_numpy>(kToNumpy,
                       "Export as numpy array of shape (nx*ny, 2). Reshape in Python:\n"
                       "    q_arr = q_field.to_numpy().reshape(nx, ny, 2)"),
    method<q_order_param>(kOrderParam,
                          "Scalar order parameter S = 2*sqrt(q1^2 + q2^2), shape (nx*ny,).\n"
                          "Reshape in Python: S = q_field.order_param().reshape(nx, ny)"),
    method<q_director_angle>(kDirectorAngle,
                             "Director angle theta = atan2(q2, q1)/2 in [-pi/2, pi/2], shape (nx*ny,)."),
    nullary<QField2D, "mean_order_param", &QField2D::mean_order_param>(
        "Mean scalar order parameter <S> over the grid."),
    nullary<QField2D, "max_norm", &QField2D::max_norm>("Largest sqrt(q1^2 + q2^2) over the vertices (NaN skipped)."),
};

// The table is a function-local static, so the pointer stored in a ClassSpec stays valid. Each
// template instantiation gets its own table, so QField2D, ScalarField2D and VelocityField2D do not
// share entries.
template <class T>
PyGetSetDef* grid_getset() {
    static PyGetSetDef gs[] = {
        ro<T, &T::nx>("nx", "Vertices along x (the slow index i)."),
        ro<T, &T::ny>("ny", "Vertices along y (the fast index j)."),
        ro<T, &T::dx>("dx", "Grid spacing."),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    return gs;
}

// ---- ScalarField2D ------------------------------------------------------------

constexpr auto kSUniform = sig("uniform", {"nx", "ny", "dx", "val"});

// Same signature as q_zeros but builds a scalar field.
PyObject* s_zeros(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    std::uint64_t nx, ny;
    double dx;
    if (!parse(kZeros, a, n, kw, nx, ny, dx)) return nullptr;
    return wrap(ScalarField2D::zeros(nx, ny, dx));
}

PyObject* s_uniform(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    std::uint64_t nx, ny;
    double dx, val;
    if (!parse(kSUniform, a, n, kw, nx, ny, dx, val)) return nullptr;
    return wrap(ScalarField2D::uniform(nx, ny, dx, val));
}

// A one-dimensional array is required here, and only its length is checked against nx*ny.
PyObject* s_from_numpy(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    NdArray<1> arr;
    std::uint64_t nx, ny;
    double dx;
    if (!parse(kFromNumpy, a, n, kw, arr, nx, ny, dx)) return nullptr;
    // On a mismatch, raises ValueError giving the expected vertex count and the actual length.
    if (!kestrin::holds_vertex_count(static_cast<std::uint64_t>(arr.size()), nx, ny))
        return raise(PyExc_ValueError, "expected length " + kestrin::vertex_count_text(nx, ny) + ", got " +
                                           fmt::integer(static_cast<std::int64_t>(arr.size())));
    // Called with one component per vertex, matching the scalar layout.
    kestrin::checked_storage(nx, ny, 1);
    return wrap(ScalarField2D(kestrin::grid2d(nx, ny, dx), arr.values()));
}

PyObject* s_to_numpy(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    if (!parse(kToNumpy, a, n, kw)) return nullptr;
    const ScalarField2D& f = unwrap<ScalarField2D>(self);
    // One value per vertex, so the export is flat with length len().
    return new_array(f.data(), {static_cast<npy_intp>(f.len())});
}

// Mean and variance are computed anew on each repr, so repr costs a full pass over the field.
std::string s_repr(const ScalarField2D& f) {
    return "ScalarField2D(nx=" + fmt::integer(f.nx()) + ", ny=" + fmt::integer(f.ny()) +
           ", dx=" + fmt::fixed(f.dx(), 3) + ", <φ>=" + fmt::fixed(f.mean_value(), 4) +
           ", Var[φ]=" + fmt::sci(f.variance(), 4) + ")";
}

constexpr MethodSpec s_methods[] = {
    static_method<s_zeros>(kZeros, "Field with value 0 everywhere."),
    static_method<s_uniform>(kSUniform, "Field with value val everywhere."),
    static_method<s_from_numpy>(kFromNumpy, "Import from a 1D numpy array of length nx*ny."),
    method<s_to_numpy>(kToNumpy, "Export as 1D numpy array of length nx*ny. Reshape in Python to (nx, ny)."),
    nullary<ScalarField2D, "mean_value", &ScalarField2D::mean_value>("Mean of the values."),
    nullary<ScalarField2D, "variance", &ScalarField2D::variance>(
        "Variance of the values (two-pass, never negative; NaN reads as 0)."),
    nullary<ScalarField2D, "max_value", &ScalarField2D::max_value>(
        "Largest value, NaN skipped (-inf for an empty field)."),
    nullary<ScalarField2D, "min_value", &ScalarField2D::min_value>(
        "Smallest value, NaN skipped (inf for an empty field)."),
    nullary<ScalarField2D, "mean_gradient_sq", &ScalarField2D::mean_gradient_sq>(
        "Mean of |grad phi|^2 over the vertices (periodic central differences)."),
};

// ---- VelocityField2D ------------------------------------------------------------

PyObject* v_to_numpy(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    if (!parse(kToNumpy, a, n, kw)) return nullptr;
    const VelocityField2D& v = unwrap<VelocityField2D>(self);
    return new_array(v.data(), {static_cast<npy_intp>(v.len()), 2});
}

std::string v_repr(const VelocityField2D& v) {
    return "VelocityField2D(nx=" + fmt::integer(v.nx()) + ", ny=" + fmt::integer(v.ny()) +
           ", dx=" + fmt::fixed(v.dx(), 3) + ")";
}

// Only export is bound for velocity fields; nothing here constructs one from Python.
constexpr MethodSpec v_methods[] = {
    method<v_to_numpy>(kToNumpy, "Export as numpy array of shape (nx*ny, 2). Reshape to (nx, ny, 2) in Python."),
};

}  // namespace

// Registers the three 2D field classes in order; a failed add_class stops the chain and returns
// false.
bool add_fields2d(PyObject* module) {
    ClassSpec q{
        .name = "QField2D",
        .doc =
            "2D Q-tensor field with numpy interop.\n\n"
            "Internally a flat array of (q1, q2) vertex values in row-major order (\"i*ny + j\");\n"
            "numpy conversions use a (nx*ny, 2) float64 array, reshaped in Python to (nx, ny, 2).",
        .methods = q_methods,
        .getset = grid_getset<QField2D>(),
        .repr = &repr<QField2D, &q_repr>,
        .len = &length<QField2D>,
        .pickle = picklable<QField2D>(),
    };
    // ScalarField2D gets the same grid attributes and len slot as QField2D through the shared
    // templates.
    ClassSpec s{
        .name = "ScalarField2D",
        .doc =
            "2D scalar field φ(x,y) with numpy interop.\n\n"
            "Used for the lipid volume fraction in the BECH simulation.\n"
            "numpy conversions use a 1D array of length nx*ny; reshape in Python to (nx, ny).",
        .methods = s_methods,
        .getset = grid_getset<ScalarField2D>(),
        .repr = &repr<ScalarField2D, &s_repr>,
        .len = &length<ScalarField2D>,
        .pickle = picklable<ScalarField2D>(),
    };
    // VelocityField2D has no len slot, unlike the other two field classes.
    ClassSpec v{
        .name = "VelocityField2D",
        .doc = "2D velocity field with numpy interop.",
        .methods = v_methods,
        .getset = grid_getset<VelocityField2D>(),
        .repr = &repr<VelocityField2D, &v_repr>,
        .pickle = picklable<VelocityField2D>(),
    };
    return add_class<QField2D>(module, q) && add_class<ScalarField2D>(module, s) &&
           add_class<VelocityField2D>(module, v);
}

}  // namespace kpy
