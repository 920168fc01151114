// QField3D, VelocityField3D and ScalarField3D with their NumPy conversions.
#include <optional>
#include <string>
#include <vector>

#include "core/fields3d.hpp"
#include "core/numfmt.hpp"
#include "core/vertex_count.hpp"
#include "python/toolkit/args.hpp"
#include "python/toolkit/members.hpp"
#include "python/toolkit/pickle_fields.hpp"
#include "python/registration.hpp"
#include "python/vtk_files.hpp"
#include "topology/disclination_density.hpp"
#include "topology/disclination_lines.hpp"

namespace kpy {

namespace topology = kestrin::topology;
namespace {

using kestrin::QField3D;
using kestrin::ScalarField3D;
using kestrin::VelocityField3D;
namespace fmt = kestrin::fmt;

// The `zeros` signature is shared by `q_zeros`, `s_zeros` and `v_zeros`, and `kFromNumpy` by all
// three `from_numpy` entries, so all three classes take the same argument names.
constexpr auto kZeros = sig("zeros", {"nx", "ny", "nz", "dx"});
constexpr auto kFromNumpy = sig("from_numpy", {"arr", "nx", "ny", "nz", "dx"});

// Whether `rows` values (vertices) are exactly the grid's vertex count. The
// product is taken without wrapping: a size that overflows matches nothing.
bool holds_vertices(std::uint64_t rows, std::uint64_t nx, std::uint64_t ny, std::uint64_t nz) {
    const auto n = kestrin::vertex_count(nx, ny, nz);
    // An empty count (the product overflowed) short-circuits to false. For example, nx=ny=nz=2
    // gives 8, so only rows == 8 passes.
    return n && *n == rows;
}

// A field's values as an (nx, ny, nz, C) array, or flat when C is 1. An
// extent past NumPy's index range can only belong to an empty grid (the
// storage of any other would not fit in memory), but NumPy cannot shape such
// an array: that is refused with a message instead of NumPy's "negative
// dimensions".
template <class F>
PyObject* grid_array(const F& f) {
    // A one-component field is never reshaped: it comes out as a 1-D array of `f.len()` entries,
    // which is why `.phi` is flat while `.q` and `.u` are 4-D.
    if constexpr (F::components == 1) {
        return new_array(f.data(), {static_cast<npy_intp>(f.len())});
    } else {
        // Only the three grid extents need this check. The trailing axis is `F::components`, a
        // compile-time count that always fits in `npy_intp`.
        for (std::uint64_t e : f.grid().extents())
            if (e > static_cast<std::uint64_t>(NPY_MAX_INTP))
                return raise(PyExc_ValueError,
                             "grid extent " + fmt::integer(e) + " is beyond the largest NumPy array dimension");
        // The narrowing is done only after every extent has passed the check above, so no cast
        // here can turn negative.
        const auto d = [](std::uint64_t v) { return static_cast<npy_intp>(v); };
        // The axes follow the row-major vertex order k = (i*ny + j)*nz + l, with the components
        // fastest. QField3D gets 5 on the last axis and VelocityField3D gets 3.
        return new_array(f.data(), {d(f.nx()), d(f.ny()), d(f.nz()), static_cast<npy_intp>(F::components)});
    }
}

// This is the getter behind `.q`, `.phi` and `.u`. One template serves all three classes through
// `unwrap<F>`.
template <class F>
PyObject* get_values(PyObject* self, void*) {
    // The wrapped field is not touched at all when `check_readable` refuses `self`.
    if (!check_readable(self)) return nullptr;
    return guarded([&] { return grid_array(unwrap<F>(self)); });
}

// Per-vertex observables come back as a plain 1-D array with one entry per element of `v`.
PyObject* flat(const std::vector<double>& v) { return new_array(v.data(), {static_cast<npy_intp>(v.size())}); }

// The values of a from_numpy: a float64 array in the flat layout, (nx*ny*nz,
// C) or (nx*ny*nz,) for a scalar, or in the grid layout of the run
// snapshots, (nx, ny, nz, C) (a scalar also (nx, ny, nz)). `flat_misfit`
// words a flat array of the wrong shape. The data are copied in row-major
// order, which is the vertex order of both layouts.
template <std::uint64_t C>
std::optional<std::vector<double>> field_values(PyObject* o, std::uint64_t nx, std::uint64_t ny, std::uint64_t nz,
                                                std::string (*flat_misfit)(PyArrayObject*, std::uint64_t, std::uint64_t,
                                                                           std::uint64_t)) {
    // A flat input has 1 dimension for a scalar, (N,), and 2 otherwise, (N, C).
    constexpr int flat_nd = C == 1 ? 1 : 2;
    // A non-array is given the flat dimension count, so `check_array` refuses it against the flat
    // layout's expectation.
    const int nd = PyArray_Check(o) ? PyArray_NDIM(reinterpret_cast<PyArrayObject*>(o)) : flat_nd;
    // The grid layout is picked by ndim alone. 4 dimensions always select it; 3 select it only for
    // a scalar. A (nx, ny, nz) array for a 3-component field therefore falls to the flat branch
    // and is checked against 2 dimensions.
    const bool grid_layout = nd == 4 || (C == 1 && nd == 3);
    // For the grid layout the expected ndim is the array's own, 3 or 4, so only the shape test
    // below can refuse it.
    if (!check_array(o, "arr", grid_layout ? nd : flat_nd)) return std::nullopt;
    auto* a = reinterpret_cast<PyArrayObject*>(o);
    const auto dim = [&](int i) { return static_cast<std::uint64_t>(PyArray_DIM(a, i)); };
    if (grid_layout) {
        // Each grid axis must match nx, ny, nz exactly. A fourth axis is compared with C only when
        // it is present, so a scalar (nx, ny, nz, 1) passes.
        if (dim(0) != nx || dim(1) != ny || dim(2) != nz || (nd == 4 && dim(3) != C)) {
            std::string got;
            // This lists the received shape comma-separated, e.g. "4, 4, 3" for a 3-D array.
            for (int i = 0; i < nd; ++i) got += (i ? ", " : "") + fmt::integer(dim(i));
            // The expected shape always names four axes with C last, even when a scalar was given
            // as a 3-D array.
            raise(PyExc_ValueError, "expected shape (" + fmt::integer(nx) + ", " + fmt::integer(ny) + ", " +
                                        fmt::integer(nz) + ", " + fmt::integer(C) + "), got (" + got + ")");
            return std::nullopt;
        }
    } else if (!holds_vertices(dim(0), nx, ny, nz) || (C > 1 && dim(1) != C)) {
        raise(PyExc_ValueError, flat_misfit(a, nx, ny, nz));
        return std::nullopt;
    }
    // This point is reached only after the shape is fully accepted, so every copy has exactly the
    // grid's vertex count times C values.
    return copy_array(a);
}

// "expected shape (N, C), got (a, b)" for the flat layout of C components.
template <std::uint64_t C>
std::string rows_misfit(PyArrayObject* a, std::uint64_t nx, std::uint64_t ny, std::uint64_t nz) {
    // This reads dims 0 and 1, so it is only passed where the flat array is 2-D (C = 3 or 5). A
    // scalar uses `length_misfit` instead.
    return "expected shape (" + kestrin::vertex_count_text(nx, ny, nz) + ", " + fmt::integer(C) + "), got (" +
           fmt::integer(static_cast<std::int64_t>(PyArray_DIM(a, 0))) + ", " +
           fmt::integer(static_cast<std::int64_t>(PyArray_DIM(a, 1))) + ")";
}

// Index 0, 1 and 2 give nx, ny and nz; any other index gives dx. Each getset table calls this with
// 0 through 3.
template <class T>
PyGetSetDef grid_entry(int which) {
    switch (which) {
        case 0:
            return ro<T, &T::nx>("nx", "Vertices along x (the slowest index i).");
        case 1:
            return ro<T, &T::ny>("ny", "Vertices along y (index j).");
        case 2:
            return ro<T, &T::nz>("nz", "Vertices along z (the fastest index l).");
        default:
            return ro<T, &T::dx>("dx", "Grid spacing, the same on all three axes.");
    }
}

// ---- QField3D ------------------------------------------------------------------

constexpr auto kQUniform = sig("uniform", {"nx", "ny", "nz", "dx", "q11", "q12", "q13", "q22", "q23"});
constexpr auto kQRandom = sig("random_perturbation", {"nx", "ny", "nz", "dx", "amplitude", "seed"});
constexpr auto kScalarOrder = sig("scalar_order");
constexpr auto kBiaxiality = sig("biaxiality");
constexpr auto kMagnitude = sig("disclination_magnitude");
constexpr auto kCosBeta = sig("cos_beta_field");
// The defaults written here must stay equal to the initial values in `q_curves`, which are what
// apply when the keyword is omitted.
constexpr auto kCurves = sig("disclination_curves", {opt("fraction", "0.25"), opt("floor", "0.0")});

PyObject* q_zeros(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    std::uint64_t nx, ny, nz;
    double dx;
    if (!parse(kZeros, a, n, kw, nx, ny, nz, dx)) return nullptr;
    // `zeros` and `uniform` are wrapped directly. Unlike `random_perturbation`, they return the
    // field itself.
    return wrap(QField3D::zeros(nx, ny, nz, dx));
}

PyObject* q_uniform(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    std::uint64_t nx, ny, nz;
    double dx, q11, q12, q13, q22, q23;
    if (!parse(kQUniform, a, n, kw, nx, ny, nz, dx, q11, q12, q13, q22, q23)) return nullptr;
    // Only the five independent components are passed; q33 is not an argument.
    return wrap(QField3D::uniform(nx, ny, nz, dx, {q11, q12, q13, q22, q23}));
}

PyObject* q_random(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    std::uint64_t nx, ny, nz, seed;
    double dx, amp;
    if (!parse(kQRandom, a, n, kw, nx, ny, nz, dx, amp, seed)) return nullptr;
    // The random constructor can refuse its input (the amplitude rule in the docstring).
    // `unwrap_or_raise` turns that into a raised Python error and an empty result, which returns
    // nullptr below.
    auto q = unwrap_or_raise(QField3D::random_perturbation(nx, ny, nz, dx, amp, seed));
    if (!q) return nullptr;
    return wrap(std::move(*q));
}

// from_numpy of a field of C components a vertex: (N, C) or the snapshots'
// (nx, ny, nz, C).
template <class F, std::size_t C>
PyObject* from_numpy(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    PyObject* arr;
    std::uint64_t nx, ny, nz;
    double dx;
    if (!parse(kFromNumpy, a, n, kw, arr, nx, ny, nz, dx)) return nullptr;
    // Both QField3D (C=5) and VelocityField3D (C=3) route here. `rows_misfit<C>` words a flat
    // array with the wrong row count or width.
    auto values = field_values<C>(arr, nx, ny, nz, &rows_misfit<C>);
    if (!values) return nullptr;
    // The grid is built from the same nx, ny, nz that `field_values` has just matched the array
    // against, so values and grid agree in size.
    return wrap(F(kestrin::grid3d(nx, ny, nz, dx), std::move(*values)));
}

PyObject* q_scalar_order(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    if (!parse(kScalarOrder, a, n, kw)) return nullptr;
    // The result has one S value per vertex, in the field's linear order.
    return flat(unwrap<QField3D>(self).scalar_order_s());
}

PyObject* q_biaxiality(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    if (!parse(kBiaxiality, a, n, kw)) return nullptr;
    return flat(unwrap<QField3D>(self).biaxiality_p());
}

PyObject* q_magnitude(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    if (!parse(kMagnitude, a, n, kw)) return nullptr;
    // The topology calls run inside `guarded`, while `scalar_order` and `biaxiality` are called
    // directly.
    return guarded([&] {
        const QField3D& q = unwrap<QField3D>(self);
        return flat(topology::disclination_magnitude(q.values(), q.grid()));
    });
}

PyObject* q_cos_beta(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    if (!parse(kCosBeta, a, n, kw)) return nullptr;
    return guarded([&] {
        const QField3D& q = unwrap<QField3D>(self);
        return flat(topology::cos_beta_field(q.values(), q.grid()));
    });
}

PyObject* q_curves(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    // These initial values are what the caller gets when the optional keywords are left out.
    double fraction = 0.25, floor = 0.0;
    if (!parse(kCurves, a, n, kw, fraction, floor)) return nullptr;
    return guarded([&]() -> PyObject* {
        const QField3D& q = unwrap<QField3D>(self);
        // One call yields both the curves and the threshold they were traced at; both are returned
        // together.
        topology::LineSet lines = topology::disclination_lines_at_fraction(q.values(), q.grid(), fraction, floor);
        // `Ref::steal` takes ownership, so an early return below releases the list. A failed
        // `to_list` gives null and stops here.
        Ref list = Ref::steal(to_list(lines.curves, [](const topology::DisclinationCurve& c) { return wrap(c); }));
        if (!list) return nullptr;
        Ref threshold = Ref::steal(PyFloat_FromDouble(lines.threshold));
        if (!threshold) return nullptr;
        // `PyTuple_Pack` takes its own references, so the two `Ref`s can drop theirs when the
        // lambda returns.
        return PyTuple_Pack(2, list.get(), threshold.get());
    });
}

// This prints dx with three decimals and the mean S with four, e.g. "QField3D(nx=4, ny=4, nz=4,
// dx=0.500, <S>=...)".
std::string q_repr(const QField3D& q) {
    return "QField3D(nx=" + fmt::integer(q.nx()) + ", ny=" + fmt::integer(q.ny()) + ", nz=" + fmt::integer(q.nz()) +
           ", dx=" + fmt::fixed(q.dx(), 3) + ", <S>=" + fmt::fixed(q.mean_s(), 4) + ")";
}

// `zeros`, `uniform`, `random_perturbation` and `from_numpy` are static constructors. The rest are
// instance methods on an existing field.
constexpr MethodSpec q_methods[] = {
    static_method<q_zeros>(kZeros, "All-zero 3D Q-tensor field."),
    static_method<q_uniform>(kQUniform,
                             "Uniform 3D Q-tensor field. Provide the five independent components\n"
                             "q11, q12, q13, q22, q23 explicitly; q33 = -(q11+q22) is recovered on demand."),
    static_method<q_random>(kQRandom,
                            "Small-amplitude random perturbation around zero.\n\n"
                            "Each component is drawn uniformly from [-amplitude, amplitude].\n"
                            "amplitude must be positive with 2*amplitude finite (ValueError otherwise)."),
    static_method<from_numpy<QField3D, 5>>(
        kFromNumpy,
        "Import from a float64 array of shape (nx*ny*nz, 5), or (nx, ny, nz, 5) as `.q`\n"
        "and the run snapshots `q_NNNNNN.npy` hold it (any strides; the data are copied)."),
    method<q_scalar_order>(kScalarOrder,
                           "Scalar order parameter S = 1.5 * lambda_max at each vertex, shape (nx*ny*nz,).\n"
                           "NaN at a vertex with a non-finite component."),
    method<q_biaxiality>(kBiaxiality,
                         "Biaxiality parameter P = lambda_mid - lambda_min at each vertex, shape (nx*ny*nz,)."),
    nullary<QField3D, "mean_s", &QField3D::mean_s>("Mean scalar order parameter over the whole field."),
    method<q_magnitude>(kMagnitude,
                        "Disclination density magnitude `s` at each vertex, shape (nx*ny*nz,): the largest\n"
                        "singular value of the disclination density tensor, which peaks on a line core."),
    method<q_cos_beta>(kCosBeta,
                       "`+1` on a `+1/2` wedge, `-1` on a `-1/2` wedge and `0` on a twist, so\n"
                       "colouring the `s` isosurface by it shows the character along a line.\n"
                       "Meaningless away from a core, where `s` is small and the factorisation\n"
                       "has nothing to resolve, so read it on the surface rather than in the bulk."),
    method<q_curves>(kCurves,
                     "The disclination curves, at a threshold taken from the field's own\n"
                     "interior peak.\n\n"
                     "Returns the curves and the threshold they were read at, which is the\n"
                     "value to contour `disclination_magnitude` on to draw the same surface."),
    nullary<QField3D, "max_norm", &QField3D::max_norm>(
        "Largest Frobenius norm of Q over the vertices (q33 counted once, NaN skipped; 0 when empty)."),
    method<q3d_to_vtk>(kToVtkSig, kQ3DToVtkDoc),
};

// The values property comes first, then nx, ny, nz and dx from `grid_entry`. The all-null entry
// ends the table.
PyGetSetDef q_getset[] = {
    {"q", &get_values<QField3D>, nullptr,
     "Q components as a numpy array of shape (nx, ny, nz, 5), in the order q11, q12, q13, q22, q23.\n"
     "Access individual components in Python: arr[..., 0] = q11, arr[..., 1] = q12, etc.",
     const_cast<char*>("q")},
    grid_entry<QField3D>(0),
    grid_entry<QField3D>(1),
    grid_entry<QField3D>(2),
    grid_entry<QField3D>(3),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- ScalarField3D ----------------------------------------------------------------

constexpr auto kSUniform = sig("uniform", {"nx", "ny", "nz", "dx", "val"});

PyObject* s_zeros(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    std::uint64_t nx, ny, nz;
    double dx;
    if (!parse(kZeros, a, n, kw, nx, ny, nz, dx)) return nullptr;
    // This builds from the shared `zeros` signature, like the Q and velocity versions.
    return wrap(ScalarField3D::zeros(nx, ny, nz, dx));
}

PyObject* s_uniform(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    std::uint64_t nx, ny, nz;
    double dx, val;
    if (!parse(kSUniform, a, n, kw, nx, ny, nz, dx, val)) return nullptr;
    return wrap(ScalarField3D::uniform(nx, ny, nz, dx, val));
}

// A scalar's flat input is 1-D, so the total element count is reported instead of two dimensions.
// For example, a 10-element array for a 2x2x2 grid reads "got 10".
std::string length_misfit(PyArrayObject* a, std::uint64_t nx, std::uint64_t ny, std::uint64_t nz) {
    return "expected array of length " + kestrin::vertex_count_text(nx, ny, nz) + ", got " +
           fmt::integer(static_cast<std::int64_t>(PyArray_SIZE(a)));
}

PyObject* s_from_numpy(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    PyObject* arr;
    std::uint64_t nx, ny, nz;
    double dx;
    if (!parse(kFromNumpy, a, n, kw, arr, nx, ny, nz, dx)) return nullptr;
    // This accepts (N,), (nx, ny, nz) or (nx, ny, nz, 1). The 4-D case passes because C is 1 here.
    auto values = field_values<1>(arr, nx, ny, nz, &length_misfit);
    if (!values) return nullptr;
    return wrap(ScalarField3D(kestrin::grid3d(nx, ny, nz, dx), std::move(*values)));
}

// This prints dx with three decimals and the mean value with four.
std::string s_repr(const ScalarField3D& f) {
    return "ScalarField3D(nx=" + fmt::integer(f.nx()) + ", ny=" + fmt::integer(f.ny()) +
           ", nz=" + fmt::integer(f.nz()) + ", dx=" + fmt::fixed(f.dx(), 3) + ", mean=" + fmt::fixed(f.mean(), 4) + ")";
}

// Unlike QField3D, the scalar class exposes only statistics (mean, max), with no derived
// observables.
constexpr MethodSpec s_methods[] = {
    static_method<s_zeros>(kZeros, "All-zero 3D scalar field."),
    static_method<s_uniform>(kSUniform, "Uniform 3D scalar field with every vertex set to `val`."),
    static_method<s_from_numpy>(kFromNumpy,
                                "Import from a float64 array of length nx*ny*nz, or of shape (nx, ny, nz, 1) as the\n"
                                "run snapshots `phi_NNNNNN.npy` hold it, or (nx, ny, nz) (any strides; the data are\n"
                                "copied)."),
    nullary<ScalarField3D, "mean", &ScalarField3D::mean>("Mean value over all vertices."),
    nullary<ScalarField3D, "max", &ScalarField3D::max>("Maximum value over all vertices."),
};

// `.phi` goes through the same `get_values`, but the one-component branch of `grid_array` makes it
// flat.
PyGetSetDef s_getset[] = {
    {"phi", &get_values<ScalarField3D>, nullptr,
     "Scalar values as a flat 1D numpy array of length nx*ny*nz.\nReshape in Python to (nx, ny, nz) as needed.",
     const_cast<char*>("phi")},
    grid_entry<ScalarField3D>(0),
    grid_entry<ScalarField3D>(1),
    grid_entry<ScalarField3D>(2),
    grid_entry<ScalarField3D>(3),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- VelocityField3D --------------------------------------------------------------

constexpr auto kVUniform = sig("uniform", {"nx", "ny", "nz", "dx", "u"});

PyObject* v_zeros(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    std::uint64_t nx, ny, nz;
    double dx;
    if (!parse(kZeros, a, n, kw, nx, ny, nz, dx)) return nullptr;
    return wrap(VelocityField3D::zeros(nx, ny, nz, dx));
}

PyObject* v_uniform(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    std::uint64_t nx, ny, nz;
    double dx;
    FloatSeq u;
    if (!parse(kVUniform, a, n, kw, nx, ny, nz, dx, u)) return nullptr;
    // `parse` accepts a float sequence of any length, so the count is enforced here. For example,
    // u=[1.0, 0.0] raises with "got 2".
    if (u.values.size() != 3)
        return raise(PyExc_ValueError, "argument 'u': expected exactly three floats, got " +
                                           fmt::integer(std::uint64_t{u.values.size()}));
    return wrap(VelocityField3D::uniform(nx, ny, nz, dx, {u.values[0], u.values[1], u.values[2]}));
}

// Unlike the Q and scalar reprs, this one carries only the grid, with no statistic.
std::string v_repr(const VelocityField3D& v) {
    return "VelocityField3D(nx=" + fmt::integer(v.nx()) + ", ny=" + fmt::integer(v.ny()) +
           ", nz=" + fmt::integer(v.nz()) + ", dx=" + fmt::fixed(v.dx(), 3) + ")";
}

// VelocityField3D reuses the `from_numpy` template with C=3.
constexpr MethodSpec v_methods[] = {
    static_method<v_zeros>(kZeros, "All-zero 3D velocity field."),
    static_method<v_uniform>(kVUniform,
                             "Uniform 3D velocity field. Provide the three velocity components [ux, uy, uz]."),
    static_method<from_numpy<VelocityField3D, 3>>(
        kFromNumpy,
        "Import from a float64 array of shape (nx*ny*nz, 3), or (nx, ny, nz, 3) as `.u`\n"
        "and the run snapshots `vel_NNNNNN.npy` hold it (any strides; the data are copied)."),
};

// `.u` is 4-D with a trailing axis of 3, via the multi-component branch of `grid_array`.
PyGetSetDef v_getset[] = {
    {"u", &get_values<VelocityField3D>, nullptr,
     "Velocity components as a numpy array of shape (nx, ny, nz, 3).\n"
     "Access individual components in Python: arr[..., 0] = ux, arr[..., 1] = uy, arr[..., 2] = uz.",
     const_cast<char*>("u")},
    grid_entry<VelocityField3D>(0),
    grid_entry<VelocityField3D>(1),
    grid_entry<VelocityField3D>(2),
    grid_entry<VelocityField3D>(3),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Registers the three 3D field classes on `module`. Each is pickled through `picklable` and sized
// by `length`.
bool add_fields3d(PyObject* module) {
    ClassSpec q{
        .name = "QField3D",
        .doc =
            "3D Q-tensor field with numpy interop.\n\n"
            "Internally a flat array of five-component vertex values (q11, q12, q13, q22, q23) with\n"
            "linear index \"k = (i*ny + j)*nz + l\"; numpy conversions use a (nx*ny*nz, 5) float64 array,\n"
            "the `.q` property returns a (nx, ny, nz, 5) array, and scalar observables have shape\n"
            "(nx*ny*nz,), to be reshaped in Python to (nx, ny, nz).",
        .methods = q_methods,
        .getset = q_getset,
        .repr = &repr<QField3D, &q_repr>,
        .len = &length<QField3D>,
        .pickle = picklable<QField3D>(),
    };
    ClassSpec s{
        .name = "ScalarField3D",
        .doc =
            "3D scalar field with numpy interop.\n\n"
            "One value per vertex, linear index \"k = (i*ny + j)*nz + l\".\n"
            "The `.phi` property returns a flat 1D array of length nx*ny*nz.",
        .methods = s_methods,
        .getset = s_getset,
        .repr = &repr<ScalarField3D, &s_repr>,
        .len = &length<ScalarField3D>,
        .pickle = picklable<ScalarField3D>(),
    };
    ClassSpec v{
        .name = "VelocityField3D",
        .doc =
            "3D velocity field with numpy interop.\n\n"
            "Three components (ux, uy, uz) per vertex, linear index \"k = (i*ny + j)*nz + l\".\n"
            "The `.u` property returns a (nx, ny, nz, 3) array.",
        .methods = v_methods,
        .getset = v_getset,
        .repr = &repr<VelocityField3D, &v_repr>,
        .len = &length<VelocityField3D>,
        .pickle = picklable<VelocityField3D>(),
    };
    // The classes are added in the order Q, velocity, scalar. `&&` stops at the first failure, so
    // the classes already added stay on the module while false is returned.
    return add_class<QField3D>(module, q) && add_class<VelocityField3D>(module, v) &&
           add_class<ScalarField3D>(module, s);
}

}  // namespace kpy
