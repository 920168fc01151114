#pragma once
// Getters, setters, reprs and lengths generated from record members, so each
// class lists its attributes instead of writing accessor functions.
#include <functional>
#include <string>
#include <type_traits>

#include "python/toolkit/convert.hpp"
#include "python/toolkit/errors.hpp"
#include "python/toolkit/pytype.hpp"

namespace kpy {

// M is a data member or a const member function without arguments.
template <class T, auto M>
PyObject* get_member(PyObject* self, void*) {
    if (!check_readable(self)) return nullptr;
    return guarded([&] { return to_python(std::invoke(M, unwrap<T>(self))); });
}

inline int refuse_delete(void* closure) {
    PyErr_Format(PyExc_AttributeError, "cannot delete attribute '%s'", static_cast<const char*>(closure));
    return -1;
}

template <class T, auto M>
int set_member(PyObject* self, PyObject* value, void* closure) {
    if (!value) return refuse_delete(closure);
    if (!check_writable(self)) return -1;
    using V = std::remove_cvref_t<decltype(unwrap<T>(self).*M)>;
    V v{};
    if (!convert(value, static_cast<const char*>(closure), v)) return -1;
    unwrap<T>(self).*M = v;
    return 0;
}

// Read-only attribute backed by a member or an accessor.
template <class T, auto M>
constexpr PyGetSetDef ro(const char* name, const char* doc) {
    return {name, &get_member<T, M>, nullptr, doc, const_cast<char*>(name)};
}

// Writable attribute: a plain store of the converted value, no validation;
// refused while a lock-free call uses the object.
template <class T, auto M>
constexpr PyGetSetDef rw(const char* name, const char* doc) {
    return {name, &get_member<T, M>, &set_member<T, M>, doc, const_cast<char*>(name)};
}

template <class T, std::string (*F)(const T&)>
PyObject* repr(PyObject* self) {
    if (!check_readable(self)) return nullptr;
    return guarded([&] { return to_python(F(unwrap<T>(self))); });
}

template <class T>
Py_ssize_t length(PyObject* self) {
    if (!check_readable(self)) return -1;
    return static_cast<Py_ssize_t>(unwrap<T>(self).len());
}

}  // namespace kpy

#include "python/toolkit/args.hpp"
#include "python/toolkit/methods.hpp"

namespace kpy {

// A method without arguments returning a library value of the record; its
// name is written once, for the parser, the table and the signature line.
template <class T, Lit Name, auto F>
struct Nullary {
    static constexpr auto signature = sig(Name.s);
    static PyObject* body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        if (!parse(signature, args, nargs, kwnames)) return nullptr;
        return to_python((unwrap<T>(self).*F)());
    }
};

template <class T, Lit Name, auto F>
constexpr MethodSpec nullary(const char* doc) {
    return method<&Nullary<T, Name, F>::body>(Nullary<T, Name, F>::signature, doc);
}

}  // namespace kpy
