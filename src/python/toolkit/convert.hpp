#pragma once
// Conversions between Python objects and library values, with the module's
// conventions: unsigned 64-bit sizes and seeds, floats from anything that
// converts to float, flags that are real bools, class arguments of the exact
// class, float64 arrays of a fixed dimensionality (any strides, no casting),
// and new owning C-ordered arrays out. Failures set the exception, prefixed
// "argument 'NAME': ", and return false.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "python/toolkit/borrow.hpp"
#include "python/toolkit/numpy_api.hpp"
#include "topology/defect_series.hpp"
#include "python/toolkit/pytype.hpp"

namespace kpy {

// Sets `type` with "argument 'NAME': " + the pending (or given) message.
bool argument_error(const char* name, PyObject* type, const std::string& msg);
bool reraise_with_argument(const char* name);
// The same with `context` ("item 3: ") between the prefix and the message.
bool reraise_with_argument(const char* name, const std::string& context);

bool convert(PyObject* o, const char* name, std::uint64_t& out);
bool convert(PyObject* o, const char* name, double& out);
bool convert(PyObject* o, const char* name, bool& out);
// The object itself, borrowed, for a body that reads it in its own way.
inline bool convert(PyObject* o, const char*, PyObject*& out) {
    out = o;
    return true;
}
// A str, exactly.
bool convert(PyObject* o, const char* name, std::string& out);
// A float, or None for nullopt.
bool convert(PyObject* o, const char* name, std::optional<double>& out);

template <class T>
bool check_class(PyObject* o, const char* name) {
    if (Py_TYPE(o) == TypeOf<T>::type) return true;
    return argument_error(name, PyExc_TypeError,
                          std::string("expected ") + TypeOf<T>::name + ", got " + Py_TYPE(o)->tp_name);
}

// A class argument read with the interpreter lock held (refused while a
// lock-free call modifies it).
template <class T>
bool convert(PyObject* o, const char* name, const T*& out) {
    if (!check_class<T>(o, name)) return false;
    if (!check_readable(o)) {
        reraise_with_argument(name);
        return false;
    }
    out = &unwrap<T>(o);
    return true;
}

// A class argument borrowed for a call that releases the lock (borrow.hpp):
// Shared<T> to read it, Exclusive<T> to modify it.
template <class T, Access A>
bool convert(PyObject* o, const char* name, Borrow<T, A>& out) {
    if (!check_class<T>(o, name)) return false;
    out = Borrow<T, A>::take(o);
    if (out) return true;
    reraise_with_argument(name);
    return false;
}

// A float64 NumPy array of exactly ND dimensions, referenced for the
// duration of a call and copied out by `values`.
template <int ND>
struct NdArray {
    Ref obj;
    PyArrayObject* arr() const { return reinterpret_cast<PyArrayObject*>(obj.get()); }
    npy_intp dim(int i) const { return PyArray_DIM(arr(), i); }
    npy_intp size() const { return PyArray_SIZE(arr()); }
    // Elements in row-major order, whatever the strides.
    std::vector<double> values() const;
};

bool check_array(PyObject* o, const char* name, int nd);
std::vector<double> copy_array(PyArrayObject* a);

template <int ND>
bool convert(PyObject* o, const char* name, NdArray<ND>& out) {
    if (!check_array(o, name, ND)) return false;
    out.obj = Ref::borrow(o);
    return true;
}

template <int ND>
std::vector<double> NdArray<ND>::values() const {
    return copy_array(arr());
}

// Any array-like of numbers (a NumPy array of any dtype, nested lists),
// cast to a C-ordered float64 array of any dimensionality; the shape is the
// caller's to check. TypeError naming the argument when it does not read as
// numbers. Nested lists and tuples are handed to NumPy as a snapshot of
// tuples (see snapshot() below), so an item's __float__ cannot free what
// NumPy is reading.
struct CastArray {
    Ref obj;
    PyArrayObject* arr() const { return reinterpret_cast<PyArrayObject*>(obj.get()); }
    int ndim() const { return PyArray_NDIM(arr()); }
    npy_intp dim(int i) const { return PyArray_DIM(arr(), i); }
    const double* data() const { return static_cast<const double*>(PyArray_DATA(arr())); }
};
bool convert(PyObject* o, const char* name, CastArray& out);

// New writable, C-ordered array owning a copy of `data`, of any number of
// dimensions (a 3D tensor field is (nx, ny, nz, 5)); `data` holds the
// product of `dims` elements in row-major order. float64 for field values,
// int64 for index arrays.
PyObject* new_array(const double* data, std::span<const npy_intp> dims);
PyObject* new_array(const std::int64_t* data, std::span<const npy_intp> dims);
inline PyObject* new_array(const double* data, std::initializer_list<npy_intp> dims) {
    return new_array(data, std::span<const npy_intp>(dims.begin(), dims.size()));
}
inline PyObject* new_array(const std::int64_t* data, std::initializer_list<npy_intp> dims) {
    return new_array(data, std::span<const npy_intp>(dims.begin(), dims.size()));
}

inline PyObject* to_python(double v) { return PyFloat_FromDouble(v); }
inline PyObject* to_python(std::uint64_t v) { return PyLong_FromUnsignedLongLong(v); }
inline PyObject* to_python(std::int64_t v) { return PyLong_FromLongLong(v); }
inline PyObject* to_python(std::int8_t v) { return PyLong_FromLong(v); }
inline PyObject* to_python(std::int32_t v) { return PyLong_FromLong(v); }
inline PyObject* to_python(bool v) { return PyBool_FromLong(v); }
inline PyObject* to_python(const std::string& s) {
    return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// A Python list built from a range, each element converted by `conv`.
template <class Range, class Conv>
PyObject* to_list(const Range& r, Conv&& conv) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(std::size(r))));
    if (!list) return nullptr;
    Py_ssize_t i = 0;
    for (const auto& x : r) {
        PyObject* item = conv(x);
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), i++, item);
    }
    return list.release();
}

// A vector of library values as a Python list.
template <class T>
PyObject* to_python(const std::vector<T>& v) {
    return to_list(v, [](const T& x) { return to_python(x); });
}

// ---- Snapshots ---------------------------------------------------------------
// Converting an item may run the caller's code (__float__, __index__, an
// iterator), and that code may change or empty the list the item came
// from. A conversion therefore reads a snapshot that owns a reference to
// every item: a tuple of the items (a list is copied, another iterable read
// through; a tuple is immutable and is its own snapshot). nullptr with the
// exception set when `o` is not iterable.
inline Ref snapshot(PyObject* o) { return Ref::steal(PySequence_Tuple(o)); }

// ---- Flat sequences --------------------------------------------------------
// Any Python sequence, read item by item, or a 1-D NumPy array, read through
// its buffer with any strides (much faster than item by item). A NumPy array
// of another dimensionality is a TypeError naming it; an item that does not
// convert is a TypeError (or OverflowError) naming its index.

// Floats: items convertible to float; arrays of a real or bool dtype.
struct FloatSeq {
    std::vector<double> values;
};
bool convert(PyObject* o, const char* name, FloatSeq& out);

// Flags: items that are Python or NumPy bools; arrays of dtype bool. Stored
// as 0 / 1 bytes.
struct BoolSeq {
    std::vector<std::uint8_t> values;
};
bool convert(PyObject* o, const char* name, BoolSeq& out);

// Signed 32-bit integers: items with __index__ (not floats); arrays of an
// integer dtype. A value outside 32 bits is an OverflowError.
struct Int32Seq {
    std::vector<std::int32_t> values;
};
bool convert(PyObject* o, const char* name, Int32Seq& out);

// Defect frames: a sequence of frames, each a sequence of (x, y, charge)
// tuples of a float, a float and an integer. The charge is read in 64 bits
// (OverflowError beyond) and kept as its low 8 bits. A malformed entry is a
// TypeError naming its frame and entry.
struct DefectFrames {
    kestrin::DefectSeries series;
};
bool convert(PyObject* o, const char* name, DefectFrames& out);

}  // namespace kpy
