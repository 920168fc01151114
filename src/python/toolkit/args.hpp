#pragma once
// Argument parsing for vectorcall bindings (METH_FASTCALL | METH_KEYWORDS):
// positional or keyword arguments under the published names, defaults for
// trailing optional parameters, and TypeError for unknown, missing or
// repeated arguments. Conversion of each argument is done by the `convert`
// overloads of convert.hpp, in declaration order, before any library work.
#include <array>
#include <cstddef>
#include <vector>

#include "python/toolkit/convert.hpp"
#include "python/toolkit/errors.hpp"
#include "python/toolkit/py.hpp"
#include "python/toolkit/pytype.hpp"
#include "python/toolkit/signature.hpp"

namespace kpy {

// A string literal usable as a template argument (names of generated methods).
template <std::size_t N>
struct Lit {
    char s[N];
    constexpr Lit(const char (&x)[N]) {
        for (std::size_t i = 0; i < N; ++i) s[i] = x[i];
    }
};

// Places each given argument in slots[i] (borrowed), nullptr where absent.
bool collect(const char* fname, const char* const* names, std::size_t n, std::size_t required, PyObject* const* args,
             Py_ssize_t nargs, PyObject* kwnames, PyObject** slots);

template <std::size_t N, class... Out>
bool parse(const Sig<N>& s, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Out&... out) {
    static_assert(sizeof...(Out) == N, "one output per parameter");
    std::array<PyObject*, N + 1> slots{};
    // Keyword-only parameters: the positional ones are all that a call may
    // fill by position (collect() checks the total).
    if (s.positional < N && nargs > static_cast<Py_ssize_t>(s.positional)) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zu positional argument%s (%zd given)", s.name, s.positional,
                     s.positional == 1 ? "" : "s", nargs);
        return false;
    }
    if (!collect(s.name, s.params.data(), N, s.required, args, nargs, kwnames, slots.data())) return false;
    std::size_t i = 0;
    bool ok = true;
    // Left-to-right: the first argument that fails to convert is reported.
    // collect() has filled every required slot; an empty one is still
    // treated as a failure, so that the compiler sees every required output
    // written whenever parse succeeds.
    ((ok = ok && (slots[i] ? convert(slots[i], s.params[i], out) : i >= s.required), ++i), ...);
    return ok;
}

// Adapts a (tuple, dict) call, as tp_new receives it, to the vectorcall form.
// The keyword values are held for the call: the dict may be one the caller
// can reach (a functools.partial's keywords), and converting one argument
// may run code that empties it.
template <class F>
PyObject* call_with_tuple(PyObject* argtuple, PyObject* kwdict, F&& vectorcall_body) {
    const Py_ssize_t nargs = PyTuple_GET_SIZE(argtuple);
    const Py_ssize_t nkw = kwdict ? PyDict_GET_SIZE(kwdict) : 0;
    std::vector<PyObject*> stack(static_cast<std::size_t>(nargs + nkw) + 1);
    for (Py_ssize_t i = 0; i < nargs; ++i) stack[static_cast<std::size_t>(i)] = PyTuple_GET_ITEM(argtuple, i);
    Ref kwnames;
    std::vector<Ref> held;
    if (nkw > 0) {
        kwnames = Ref::steal(PyTuple_New(nkw));
        if (!kwnames) return nullptr;
        held.reserve(static_cast<std::size_t>(nkw));
        Py_ssize_t pos = 0, k = 0;
        PyObject *key, *value;
        while (k < nkw && PyDict_Next(kwdict, &pos, &key, &value)) {
            Py_INCREF(key);
            PyTuple_SET_ITEM(kwnames.get(), k, key);
            held.push_back(Ref::borrow(value));
            stack[static_cast<std::size_t>(nargs + k)] = value;
            ++k;
        }
    }
    return vectorcall_body(stack.data(), nargs, kwnames.get());
}

}  // namespace kpy

namespace kpy {

template <PyObject* (*Body)(PyObject* const*, Py_ssize_t, PyObject*)>
PyObject* Ctor<Body>::vectorcall(PyObject*, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    return guarded([&] { return Body(args, PyVectorcall_NARGS(nargsf), kwnames); });
}

template <PyObject* (*Body)(PyObject* const*, Py_ssize_t, PyObject*)>
PyObject* Ctor<Body>::tuple(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        return call_with_tuple(args, kwargs,
                               [](PyObject* const* a, Py_ssize_t n, PyObject* kw) { return Body(a, n, kw); });
    });
}

// The constructor entry of a ClassSpec for `Body`, parsing with `s`.
template <PyObject* (*Body)(PyObject* const*, Py_ssize_t, PyObject*), std::size_t N>
constexpr CtorSpec constructor(const Sig<N>& s) {
    return {&Ctor<Body>::vectorcall, &Ctor<Body>::tuple, s.view()};
}

}  // namespace kpy
