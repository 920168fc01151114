// _toolkit_probe: a private extension module, built only with the tests and
// never installed, that drives the binding toolkit from Python threads: calls
// that release the interpreter lock while holding borrows, a record whose
// setter and mutating method the busy guard must refuse meanwhile, C++
// exceptions thrown with the lock released, error values, and N-dimensional
// array export. It adds nothing to the kestrin module.
#define KESTRIN_IMPORT_NUMPY
#include "python/toolkit/numpy_api.hpp"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "core/internal_fault.hpp"
#include "core/kerror.hpp"
#include "python/toolkit/args.hpp"
#include "python/toolkit/borrow.hpp"
#include "python/toolkit/gil.hpp"
#include "python/toolkit/members.hpp"
#include "python/toolkit/methods.hpp"

namespace {

using namespace kpy;

struct Cell {
    double value = 0.0;
};

// Where the lock-free calls wait until the test opens it. Touched only with
// the interpreter lock released, or for a moment under it (inside(), open,
// close), never while waiting for the interpreter lock.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int inside = 0;
};

Gate& gate() {
    static Gate g;
    return g;
}

// Waits at the gate; true when it was opened before the timeout.
bool wait_at_gate(double timeout) {
    Gate& g = gate();
    std::unique_lock lock(g.m);
    ++g.inside;
    const bool opened = g.cv.wait_for(lock, std::chrono::duration<double>(timeout), [&] { return g.open; });
    --g.inside;
    return opened;
}

// ---- Cell ---------------------------------------------------------------------

constexpr auto kCell = sig("Cell", {opt("value", "0.0")});
constexpr auto kGet = sig("get");
constexpr auto kAdd = sig("add", {"x"});

PyObject* cell_new(PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    Cell c;
    if (!parse(kCell, a, n, kw, c.value)) return nullptr;
    return wrap(c);
}

PyObject* cell_get(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    if (!parse(kGet, a, n, kw)) return nullptr;
    return to_python(unwrap<Cell>(self).value);
}

PyObject* cell_add(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    double x;
    if (!parse(kAdd, a, n, kw, x)) return nullptr;
    unwrap<Cell>(self).value += x;
    Py_RETURN_NONE;
}

constexpr MethodSpec cell_methods[] = {
    method<cell_get>(kGet, "The value, read with the lock held."),
    mutating_method<cell_add>(kAdd, "Adds x to the value."),
};

PyGetSetDef cell_getset[] = {
    rw<Cell, &Cell::value>("value", "A plain writable attribute."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- functions ------------------------------------------------------------------

constexpr auto kHold = sig("hold", {"a", "b", opt("timeout", "10.0")});
constexpr auto kHoldExclusive = sig("hold_exclusive", {"c", opt("timeout", "10.0")});
constexpr auto kRead = sig("read", {"c"});
constexpr auto kInside = sig("inside");
constexpr auto kOpenGate = sig("open_gate");
constexpr auto kCloseGate = sig("close_gate");
constexpr auto kThrowInside = sig("throw_inside", {"kind"});
constexpr auto kLockHeld = sig("lock_held_at_last_throw");
constexpr auto kCheckedSqrt = sig("checked_sqrt", {"x"});
constexpr auto kArrayF64 = sig("array_f64", {"shape"});
constexpr auto kArrayI64 = sig("array_i64", {"shape"});

// Reads both cells with the lock released, after waiting at the gate;
// returns (opened, a + b).
PyObject* hold(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    Shared<Cell> x, y;
    double timeout = 10.0;
    if (!parse(kHold, a, n, kw, x, y, timeout)) return nullptr;
    bool opened = false;
    const double sum = without_gil([&] {
        opened = wait_at_gate(timeout);
        return x->value + y->value;
    });
    return Py_BuildValue("(Nd)", PyBool_FromLong(opened), sum);
}

// Waits at the gate with the lock released, then adds 1 to the cell there.
PyObject* hold_exclusive(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    Exclusive<Cell> c;
    double timeout = 10.0;
    if (!parse(kHoldExclusive, a, n, kw, c, timeout)) return nullptr;
    const bool opened = without_gil([&] {
        const bool o = wait_at_gate(timeout);
        c->value += 1.0;
        return o;
    });
    return to_python(opened);
}

// An ordinary call reading a class argument with the lock held.
PyObject* read(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    const Cell* c;
    if (!parse(kRead, a, n, kw, c)) return nullptr;
    return to_python(c->value);
}

PyObject* inside(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    if (!parse(kInside, a, n, kw)) return nullptr;
    Gate& g = gate();
    std::lock_guard lock(g.m);
    return to_python(static_cast<std::int64_t>(g.inside));
}

PyObject* set_gate(bool open) {
    Gate& g = gate();
    {
        std::lock_guard lock(g.m);
        g.open = open;
    }
    g.cv.notify_all();
    Py_RETURN_NONE;
}

PyObject* open_gate(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    if (!parse(kOpenGate, a, n, kw)) return nullptr;
    return set_gate(true);
}

PyObject* close_gate(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    if (!parse(kCloseGate, a, n, kw)) return nullptr;
    return set_gate(false);
}

// Whether the interpreter lock was held where the exception left without_gil,
// i.e. where the binding layer goes on to translate it.
bool lock_held_at_throw = false;

PyObject* throw_inside(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    std::uint64_t kind;
    if (!parse(kThrowInside, a, n, kw, kind)) return nullptr;
    lock_held_at_throw = false;
    try {
        without_gil([&] {
            switch (kind) {
                case 0:
                    throw kestrin::InternalFault("probe: broken invariant");
                case 1:
                    throw std::bad_alloc();
                case 2:
                    throw std::length_error("probe: too long");
                case 3:
                    throw std::runtime_error("probe: unexpected");
                default:
                    throw 42;
            }
        });
    } catch (...) {
        lock_held_at_throw = PyGILState_Check() == 1;
        throw;
    }
    Py_RETURN_NONE;
}

PyObject* lock_held(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    if (!parse(kLockHeld, a, n, kw)) return nullptr;
    return to_python(lock_held_at_throw);
}

kestrin::KResult<double> library_sqrt(double x) {
    if (x < 0) return std::unexpected(kestrin::KError::invalid("x must not be negative"));
    return std::sqrt(x);
}

// A library result unwrapped, with the lock released for the library call.
PyObject* checked_sqrt(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    double x;
    if (!parse(kCheckedSqrt, a, n, kw, x)) return nullptr;
    auto v = unwrap_or_raise(without_gil([&] { return library_sqrt(x); }));
    if (!v) return nullptr;
    return to_python(*v);
}

// The toolkit converts no sequences, so the shape is read here by hand.
bool read_shape(PyObject* const* a, Py_ssize_t n, PyObject* kw, const char* fname, std::vector<npy_intp>& dims) {
    if (n != 1 || kw) {
        PyErr_Format(PyExc_TypeError, "%s() takes exactly one positional argument", fname);
        return false;
    }
    Ref seq = Ref::steal(PySequence_Fast(a[0], "shape must be a sequence"));
    if (!seq) return false;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
        const Py_ssize_t d = PyNumber_AsSsize_t(PySequence_Fast_GET_ITEM(seq.get(), i), PyExc_OverflowError);
        if (d == -1 && PyErr_Occurred()) return false;
        dims.push_back(d);
    }
    return true;
}

// An array of the given shape holding 0, 1, 2, ... in row-major order.
template <class T>
PyObject* counting_array(const char* fname, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    std::vector<npy_intp> dims;
    if (!read_shape(a, n, kw, fname, dims)) return nullptr;
    npy_intp count = 1;
    for (npy_intp d : dims) count *= d;
    std::vector<T> data(static_cast<std::size_t>(count));
    std::iota(data.begin(), data.end(), T{0});
    return new_array(data.data(), dims);
}

PyObject* array_f64(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    return counting_array<double>("array_f64", a, n, kw);
}
PyObject* array_i64(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    return counting_array<std::int64_t>("array_i64", a, n, kw);
}

constexpr MethodSpec functions[] = {
    function<hold>(kHold, "Reads a and b with the lock released after waiting at the gate; returns (opened, a + b)."),
    function<hold_exclusive>(kHoldExclusive, "Waits at the gate with the lock released, then adds 1 to c."),
    function<read>(kRead, "The value of c, read with the lock held."),
    function<inside>(kInside, "How many calls wait at the gate."),
    function<open_gate>(kOpenGate, "Lets every waiting and later call through."),
    function<close_gate>(kCloseGate, "Makes later calls wait."),
    function<throw_inside>(kThrowInside, "Throws a C++ exception of the given kind with the lock released."),
    function<lock_held>(kLockHeld, "Whether the lock was held where the last exception left the released region."),
    function<checked_sqrt>(kCheckedSqrt, "sqrt(x), or the library's error for a negative x."),
    function<array_f64>(kArrayF64, "float64 array of the given shape counting up from 0."),
    function<array_i64>(kArrayI64, "int64 array of the given shape counting up from 0."),
};

int exec_probe(PyObject* module) {
    if (_import_array() < 0) return -1;
    if (!internal_fault_type()) return -1;
    ClassSpec cell{
        .name = "Cell",
        .doc = "A record holding one float.",
        .methods = cell_methods,
        .getset = cell_getset,
        .ctor = constructor<&cell_new>(kCell),
    };
    if (!add_class<Cell>(module, cell)) return -1;
    static PyMethodDef* const table = method_table(functions);
    return add_functions(module, table) ? 0 : -1;
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_probe)},
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "_toolkit_probe",
    "Test probe of the binding toolkit.",
    0,
    nullptr,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__toolkit_probe(void) { return PyModuleDef_Init(&kModule); }
