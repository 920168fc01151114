#include "python/toolkit/convert.hpp"

#include <cstring>
#include <unordered_map>

namespace kpy {

bool argument_error(const char* name, PyObject* type, const std::string& msg) {
    PyErr_Format(type, "argument '%s': %s", name, msg.c_str());
    return false;
}

bool reraise_with_argument(const char* name) { return reraise_with_argument(name, ""); }

bool reraise_with_argument(const char* name, const std::string& context) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    Ref t = Ref::steal(type), v = Ref::steal(value), b = Ref::steal(tb);
    if (!t) return argument_error(name, PyExc_TypeError, context + "conversion failed");
    const std::string prefix = std::string("argument '") + name + "': " + context;
    // A codec error (a str that cannot be encoded) is built from its fields,
    // not from a message: it goes through as it is, the prefix put in front
    // of its reason.
    if (v && PyErr_GivenExceptionMatches(t.get(), PyExc_UnicodeError)) {
        Ref reason = Ref::steal(PyObject_GetAttrString(v.get(), "reason"));
        const char* r = reason ? PyUnicode_AsUTF8(reason.get()) : nullptr;
        Ref prefixed = Ref::steal(r ? PyUnicode_FromString((prefix + r).c_str()) : nullptr);
        if (!prefixed || PyObject_SetAttrString(v.get(), "reason", prefixed.get()) < 0) PyErr_Clear();
        PyErr_Restore(t.release(), v.release(), b.release());
        return false;
    }
    Ref text = Ref::steal(v ? PyObject_Str(v.get()) : nullptr);
    const char* msg = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
    if (!msg) {
        PyErr_Clear();
        msg = "conversion failed";
    }
    // The same type with the prefixed message; a type that cannot be made
    // from one message (the caller's own exception class may take other
    // arguments) goes through unchanged rather than as a TypeError about
    // its constructor.
    Ref prefixed_msg = Ref::steal(PyUnicode_FromString((prefix + msg).c_str()));
    Ref e = Ref::steal(prefixed_msg ? PyObject_CallOneArg(t.get(), prefixed_msg.get()) : nullptr);
    if (!e || !PyExceptionInstance_Check(e.get())) {
        PyErr_Clear();
        PyErr_Restore(t.release(), v.release(), b.release());
        return false;
    }
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e.get())), e.get());
    return false;
}

bool convert(PyObject* o, const char* name, std::uint64_t& out) {
    // Anything with __index__ (Python ints, NumPy integers); a float or a
    // string is a TypeError, a negative or too large value an OverflowError.
    Ref idx = Ref::steal(PyNumber_Index(o));
    if (!idx) return reraise_with_argument(name);
    const unsigned long long v = PyLong_AsUnsignedLongLong(idx.get());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return reraise_with_argument(name);
    out = v;
    return true;
}

bool convert(PyObject* o, const char* name, double& out) {
    const double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) return reraise_with_argument(name);
    out = v;
    return true;
}

bool convert(PyObject* o, const char* name, bool& out) {
    if (!PyBool_Check(o))
        return argument_error(name, PyExc_TypeError,
                              std::string("'") + Py_TYPE(o)->tp_name + "' object is not an instance of 'bool'");
    out = (o == Py_True);
    return true;
}

bool convert(PyObject* o, const char* name, std::string& out) {
    if (!PyUnicode_Check(o))
        return argument_error(name, PyExc_TypeError, std::string("expected str, got ") + Py_TYPE(o)->tp_name);
    Py_ssize_t size = 0;
    const char* s = PyUnicode_AsUTF8AndSize(o, &size);
    if (!s) return reraise_with_argument(name);
    out.assign(s, static_cast<std::size_t>(size));
    return true;
}

bool convert(PyObject* o, const char* name, std::optional<double>& out) {
    if (o == Py_None) {
        out.reset();
        return true;
    }
    double v = 0.0;
    if (!convert(o, name, v)) return false;
    out = v;
    return true;
}

namespace {

// Deeper than any array NumPy makes (64 dimensions): a list below this is
// never read item by item, so it needs no snapshot.
constexpr int kMaxNesting = 64;

bool is_list_or_tuple(PyObject* o) { return PyList_Check(o) || PyTuple_Check(o); }

// A snapshot of an array-like for NumPy: every list and tuple in it, down to
// kMaxNesting levels, replaced by a tuple of its own holding the items; other
// objects as they are. NumPy reads an array-like's lists through their item
// storage while it calls each item's __float__, which may empty those very
// lists; it reads the snapshot instead. No code of the caller's runs here (a
// list, even a subclass, is copied from its storage as NumPy would read it).
// A list of lists met twice (shared rows, a list holding itself) is copied
// once, so the work is one pass over the distinct lists however they are
// shared; a row of numbers, which nothing can nest under, is its copied
// items, taken each time it is met, without the bookkeeping.
class Frozen {
public:
    // A new reference, or nullptr with MemoryError set.
    PyObject* take(PyObject* o, int depth = kMaxNesting) {
        if (depth == 0 || !is_list_or_tuple(o)) return Py_NewRef(o);
        Ref items = Ref::steal(PyList_Check(o) ? PyList_AsTuple(o) : Py_NewRef(o));
        if (!items) return nullptr;
        const Py_ssize_t n = PyTuple_GET_SIZE(items.get());
        bool nested = false;
        for (Py_ssize_t i = 0; i < n && !nested; ++i) nested = is_list_or_tuple(PyTuple_GET_ITEM(items.get(), i));
        if (!nested) return items.release();  // a row: the copy of its items is its snapshot
        if (auto it = seen_.find(o); it != seen_.end()) return Py_NewRef(it->second.copy);
        Ref out = Ref::steal(PyTuple_New(n));
        if (!out) return nullptr;
        // The original is held for the whole walk, so its address names it
        // alone; the copy is held by its parent (the root by the caller), and
        // the walk is abandoned at the first failure.
        seen_.emplace(o, Seen{Ref::borrow(o), out.get()});
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* item = take(PyTuple_GET_ITEM(items.get(), i), depth - 1);
            if (!item) return nullptr;
            PyTuple_SET_ITEM(out.get(), i, item);
        }
        return out.release();
    }

private:
    struct Seen {
        Ref original;
        PyObject* copy;
    };
    std::unordered_map<PyObject*, Seen> seen_;
};

}  // namespace

bool convert(PyObject* o, const char* name, CastArray& out) {
    Ref source = Ref::borrow(o);
    if (is_list_or_tuple(o)) {
        source = Ref::steal(Frozen().take(o));
        if (!source) return false;
    }
    out.obj = Ref::steal(PyArray_FROMANY(source.get(), NPY_DOUBLE, 0, 0, NPY_ARRAY_CARRAY | NPY_ARRAY_FORCECAST));
    if (out.obj) return true;
    PyErr_Clear();
    return argument_error(name, PyExc_TypeError,
                          std::string("could not read ") + Py_TYPE(o)->tp_name + " as an array of floats");
}

bool check_array(PyObject* o, const char* name, int nd) {
    const std::string want = std::to_string(nd) + "-D float64 NumPy array";
    if (!PyArray_Check(o))
        return argument_error(name, PyExc_TypeError, "expected a " + want + ", got " + Py_TYPE(o)->tp_name);
    auto* a = reinterpret_cast<PyArrayObject*>(o);
    PyArray_Descr* d = PyArray_DESCR(a);
    if (d->type_num != NPY_DOUBLE || !PyArray_ISNOTSWAPPED(a)) {
        Ref s = Ref::steal(PyObject_Str(reinterpret_cast<PyObject*>(d)));
        const char* dn = s ? PyUnicode_AsUTF8(s.get()) : nullptr;
        if (!dn) {
            PyErr_Clear();
            dn = "?";
        }
        return argument_error(name, PyExc_TypeError, "expected a " + want + ", got dtype " + dn);
    }
    if (PyArray_NDIM(a) != nd)
        return argument_error(name, PyExc_TypeError,
                              "expected a " + want + ", got " + std::to_string(PyArray_NDIM(a)) + " dimension(s)");
    return true;
}

std::vector<double> copy_array(PyArrayObject* a) {
    const npy_intp n = PyArray_SIZE(a);
    std::vector<double> out(static_cast<std::size_t>(n));
    if (n == 0) return out;
    if (PyArray_IS_C_CONTIGUOUS(a) && PyArray_ISALIGNED(a)) {
        std::memcpy(out.data(), PyArray_DATA(a), static_cast<std::size_t>(n) * sizeof(double));
        return out;
    }
    // Arbitrary strides (views, Fortran order, unaligned): walk the index
    // space in row-major order.
    const int nd = PyArray_NDIM(a);
    const npy_intp* dims = PyArray_DIMS(a);
    const npy_intp* strides = PyArray_STRIDES(a);
    const char* base = static_cast<const char*>(PyArray_DATA(a));
    std::vector<npy_intp> idx(static_cast<std::size_t>(nd), 0);
    for (npy_intp k = 0; k < n; ++k) {
        npy_intp off = 0;
        for (int d = 0; d < nd; ++d) off += idx[static_cast<std::size_t>(d)] * strides[d];
        std::memcpy(&out[static_cast<std::size_t>(k)], base + off, sizeof(double));
        for (int d = nd - 1; d >= 0; --d) {
            if (++idx[static_cast<std::size_t>(d)] < dims[d]) break;
            idx[static_cast<std::size_t>(d)] = 0;
        }
    }
    return out;
}

namespace {

PyObject* new_array_of(int typenum, const void* data, std::span<const npy_intp> dims) {
    // NumPy checks the dimensions and the total size for overflow; the copy
    // then takes the byte count from the array it made.
    PyObject* a = PyArray_SimpleNew(static_cast<int>(dims.size()), const_cast<npy_intp*>(dims.data()), typenum);
    if (!a) return nullptr;
    auto* arr = reinterpret_cast<PyArrayObject*>(a);
    if (const npy_intp bytes = PyArray_NBYTES(arr); bytes > 0)
        std::memcpy(PyArray_DATA(arr), data, static_cast<std::size_t>(bytes));
    return a;
}

}  // namespace

PyObject* new_array(const double* data, std::span<const npy_intp> dims) { return new_array_of(NPY_DOUBLE, data, dims); }

PyObject* new_array(const std::int64_t* data, std::span<const npy_intp> dims) {
    return new_array_of(NPY_INT64, data, dims);
}

}  // namespace kpy
