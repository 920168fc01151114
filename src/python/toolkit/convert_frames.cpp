// Defect frames: a sequence of frames, each a sequence of (x, y, charge)
// tuples (convert.hpp).
#include <string>

#include "python/toolkit/convert.hpp"

namespace kpy {
namespace {

// One (x, y, charge) entry, or false with the exception set (unprefixed).
bool defect_entry(PyObject* item, kestrin::Defect& d) {
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 3) {
        if (PyTuple_Check(item))
            PyErr_Format(PyExc_TypeError, "expected a tuple (x, y, charge), got a tuple of %zd items",
                         PyTuple_GET_SIZE(item));
        else
            PyErr_Format(PyExc_TypeError, "expected a tuple (x, y, charge), got %s", Py_TYPE(item)->tp_name);
        return false;
    }
    d.x = PyFloat_AsDouble(PyTuple_GET_ITEM(item, 0));
    if (d.x == -1.0 && PyErr_Occurred()) return false;
    d.y = PyFloat_AsDouble(PyTuple_GET_ITEM(item, 1));
    if (d.y == -1.0 && PyErr_Occurred()) return false;
    PyObject* c = PyTuple_GET_ITEM(item, 2);
    if (!PyLong_Check(c) && !PyIndex_Check(c)) {
        PyErr_Format(PyExc_TypeError, "charge must be an integer, not %s", Py_TYPE(c)->tp_name);
        return false;
    }
    Ref idx = Ref::steal(PyNumber_Index(c));
    if (!idx) return false;
    const long long charge = PyLong_AsLongLong(idx.get());  // OverflowError beyond 64 bits
    if (charge == -1 && PyErr_Occurred()) return false;
    // The charge is kept as its low 8 bits (two's complement).
    d.charge = static_cast<std::int8_t>(static_cast<std::uint8_t>(static_cast<unsigned long long>(charge) & 0xFFu));
    return true;
}

}  // namespace

bool convert(PyObject* o, const char* name, DefectFrames& out) {
    // Snapshots of the frames and of each frame (convert.hpp): an entry's
    // __float__ or __index__ may change the caller's lists, never what is read.
    Ref frames = snapshot(o);
    if (!frames) {
        PyErr_Clear();
        return argument_error(name, PyExc_TypeError,
                              std::string("expected a sequence of frames, got ") + Py_TYPE(o)->tp_name);
    }
    const Py_ssize_t nf = PyTuple_GET_SIZE(frames.get());
    // Two passes: the frames' snapshots first, to size the flat store once.
    std::vector<Ref> seqs;
    seqs.reserve(static_cast<std::size_t>(nf));
    std::size_t total = 0;
    for (Py_ssize_t f = 0; f < nf; ++f) {
        PyObject* frame = PyTuple_GET_ITEM(frames.get(), f);
        Ref s = snapshot(frame);
        if (!s) {
            PyErr_Clear();
            return argument_error(name, PyExc_TypeError,
                                  "frame " + std::to_string(f) +
                                      ": expected a sequence of (x, y, charge) tuples, got " + Py_TYPE(frame)->tp_name);
        }
        total += static_cast<std::size_t>(PyTuple_GET_SIZE(s.get()));
        seqs.push_back(std::move(s));
    }
    out.series = kestrin::DefectSeries();
    out.series.reserve(static_cast<std::size_t>(nf), total);
    for (Py_ssize_t f = 0; f < nf; ++f) {
        PyObject* s = seqs[static_cast<std::size_t>(f)].get();
        const Py_ssize_t n = PyTuple_GET_SIZE(s);
        for (Py_ssize_t i = 0; i < n; ++i) {
            kestrin::Defect d;
            if (!defect_entry(PyTuple_GET_ITEM(s, i), d))
                return reraise_with_argument(name, "frame " + std::to_string(f) + " entry " + std::to_string(i) + ": ");
            out.series.push(d);
        }
        out.series.end_frame();
    }
    return true;
}

}  // namespace kpy
