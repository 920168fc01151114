/*
 * Maps a vectorcall's positional and keyword arguments to slots by parameter name, rejecting
 * unknown or repeated names. It then requires the leading `required` slots to be filled.
 */
#include "python/toolkit/args.hpp"

#include <cstring>
#include <string>

namespace kpy {

bool collect(const char* fname, const char* const* names, std::size_t n, std::size_t required, PyObject* const* args,
             Py_ssize_t nargs, PyObject* kwnames, PyObject** slots) {
    const std::string f = std::string(fname) + "()";
    if (nargs < 0 || static_cast<std::size_t>(nargs) > n) {
        if (n == 0)
            PyErr_Format(PyExc_TypeError, "%s takes no arguments (%zd given)", f.c_str(), nargs);
        else
            PyErr_Format(PyExc_TypeError, "%s takes at most %zu argument%s (%zd given)", f.c_str(), n,
                         n == 1 ? "" : "s", nargs);
        return false;
    }
    // Positional arguments fill the first slots in order. Every later slot starts empty.
    for (std::size_t i = 0; i < n; ++i) slots[i] = i < static_cast<std::size_t>(nargs) ? args[i] : nullptr;
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        const char* kname = PyUnicode_AsUTF8(key);
        // A failed UTF-8 conversion keeps its own exception pending.
        if (!kname) return false;
        std::size_t idx = n;
        for (std::size_t i = 0; i < n; ++i)
            if (std::strcmp(names[i], kname) == 0) {
                idx = i;
                break;
            }
        if (idx == n) {
            PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%s'", f.c_str(), kname);
            return false;
        }
        // The slot may already hold a positional value, or a value from an earlier keyword. Either
        // way it is reported as a duplicate.
        if (slots[idx] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", f.c_str(), kname);
            return false;
        }
        // Vectorcall puts keyword values after the positional ones, so keyword `k` sits at
        // `args[nargs + k]`.
        slots[idx] = args[nargs + k];
    }
    // With `required = 2` and slot 1 empty, the error names `names[1]` at pos 2.
    for (std::size_t i = 0; i < required; ++i) {
        if (slots[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s missing required argument '%s' (pos %zu)", f.c_str(), names[i], i + 1);
            return false;
        }
    }
    return true;
}

}  // namespace kpy
