// Flat sequences of floats, flags and 32-bit integers (convert.hpp).
#include <cstring>
#include <limits>
#include <string>

#include "python/toolkit/convert.hpp"

namespace kpy {
namespace {

std::string type_name(PyObject* o) { return Py_TYPE(o)->tp_name; }

// The 1-D NumPy array `o` (nullptr when `o` is no array), or a TypeError
// naming the dimensionality.
bool as_1d_array(PyObject* o, const char* name, PyArrayObject*& out) {
    out = nullptr;
    if (!PyArray_Check(o)) return true;
    auto* a = reinterpret_cast<PyArrayObject*>(o);
    if (PyArray_NDIM(a) != 1)
        return argument_error(name, PyExc_TypeError,
                              "expected a 1-D sequence, got a " + std::to_string(PyArray_NDIM(a)) + "-D NumPy array");
    out = a;
    return true;
}

// Element i of a 1-D array of native T, any stride or alignment.
template <class T>
inline T element(const char* base, npy_intp stride, npy_intp i) {
    T v;
    std::memcpy(&v, base + i * stride, sizeof(T));
    return v;
}

// Reads a 1-D array of native-order T into `out` through `put(i, value)`;
// false when T is not the array's element type.
template <class T, class Put>
bool read_as(PyArrayObject* a, int type_num, Put&& put) {
    if (PyArray_DESCR(a)->type_num != type_num) return false;
    const npy_intp n = PyArray_DIM(a, 0), stride = PyArray_STRIDE(a, 0);
    const char* base = static_cast<const char*>(PyArray_DATA(a));
    for (npy_intp i = 0; i < n; ++i) put(i, element<T>(base, stride, i));
    return true;
}

// Each real or bool dtype in native order, read as T and passed to `put`;
// false for any other dtype (complex, object, half, swapped byte order).
template <class Put>
bool read_real_array(PyArrayObject* a, Put&& put) {
    if (!PyArray_ISNOTSWAPPED(a)) return false;
    return read_as<double>(a, NPY_DOUBLE, put) || read_as<float>(a, NPY_FLOAT, put) ||
           read_as<npy_bool>(a, NPY_BOOL, put) || read_as<npy_byte>(a, NPY_BYTE, put) ||
           read_as<npy_ubyte>(a, NPY_UBYTE, put) || read_as<npy_short>(a, NPY_SHORT, put) ||
           read_as<npy_ushort>(a, NPY_USHORT, put) || read_as<npy_int>(a, NPY_INT, put) ||
           read_as<npy_uint>(a, NPY_UINT, put) || read_as<npy_long>(a, NPY_LONG, put) ||
           read_as<npy_ulong>(a, NPY_ULONG, put) || read_as<npy_longlong>(a, NPY_LONGLONG, put) ||
           read_as<npy_ulonglong>(a, NPY_ULONGLONG, put) || read_as<npy_longdouble>(a, NPY_LONGDOUBLE, put);
}

// Item by item from a snapshot of the sequence (convert.hpp), which holds
// every item while `item(i, obj)` converts it (or sets the exception, without
// the argument prefix, and returns false): the caller's list may change
// meanwhile without freeing what is read.
template <class Vec, class Item>
bool read_items(PyObject* o, const char* name, const char* what, Vec& out, Item&& item) {
    Ref seq = snapshot(o);
    if (!seq) {
        PyErr_Clear();
        return argument_error(name, PyExc_TypeError,
                              std::string("expected a sequence of ") + what + ", got " + type_name(o));
    }
    const Py_ssize_t n = PyTuple_GET_SIZE(seq.get());
    out.clear();
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (!item(static_cast<std::size_t>(i), PyTuple_GET_ITEM(seq.get(), i)))
            return reraise_with_argument(name, "item " + std::to_string(i) + ": ");
    }
    return true;
}

bool is_bool(PyObject* o) { return PyBool_Check(o) || PyArray_IsScalar(o, Bool); }

}  // namespace

bool convert(PyObject* o, const char* name, FloatSeq& out) {
    PyArrayObject* a;
    if (!as_1d_array(o, name, a)) return false;
    if (a) {
        out.values.resize(static_cast<std::size_t>(PyArray_DIM(a, 0)));
        double* v = out.values.data();
        if (read_real_array(a, [v](npy_intp i, auto x) { v[i] = static_cast<double>(x); })) return true;
    }
    out.values.clear();
    return read_items(o, name, "floats", out.values, [&](std::size_t, PyObject* item) {
        const double x = PyFloat_AsDouble(item);
        if (x == -1.0 && PyErr_Occurred()) return false;
        out.values.push_back(x);
        return true;
    });
}

bool convert(PyObject* o, const char* name, BoolSeq& out) {
    PyArrayObject* a;
    if (!as_1d_array(o, name, a)) return false;
    if (a && PyArray_DESCR(a)->type_num == NPY_BOOL) {
        out.values.resize(static_cast<std::size_t>(PyArray_DIM(a, 0)));
        std::uint8_t* v = out.values.data();
        read_as<npy_bool>(a, NPY_BOOL, [v](npy_intp i, npy_bool x) { v[i] = x != 0; });
        return true;
    }
    out.values.clear();
    return read_items(o, name, "bools", out.values, [&](std::size_t, PyObject* item) {
        if (!is_bool(item)) {
            PyErr_Format(PyExc_TypeError, "expected a bool, got %s", Py_TYPE(item)->tp_name);
            return false;
        }
        out.values.push_back(PyObject_IsTrue(item) == 1);
        return true;
    });
}

bool convert(PyObject* o, const char* name, Int32Seq& out) {
    PyArrayObject* a;
    if (!as_1d_array(o, name, a)) return false;
    out.values.clear();
    return read_items(o, name, "integers", out.values, [&](std::size_t, PyObject* item) {
        // Plain ints are read directly; anything else goes through __index__.
        Ref idx = PyLong_CheckExact(item) ? Ref::borrow(item) : Ref::steal(PyNumber_Index(item));
        if (!idx) return false;
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(idx.get(), &overflow);
        if (v == -1 && PyErr_Occurred()) return false;
        if (overflow != 0 || v < std::numeric_limits<std::int32_t>::min() ||
            v > std::numeric_limits<std::int32_t>::max()) {
            PyErr_Format(PyExc_OverflowError, "%S does not fit in a signed 32-bit integer", idx.get());
            return false;
        }
        out.values.push_back(static_cast<std::int32_t>(v));
        return true;
    });
}

}  // namespace kpy
