#pragma once
// Method and function tables declared from the same Sig objects the bodies
// parse with. An entry names its body, its Sig and the docstring body; the
// PyMethodDef arrays, with the signature line put in front of each doc, are
// built once when a class or the function group is first registered.
#include <cstddef>
#include <span>

#include "python/toolkit/borrow.hpp"
#include "python/toolkit/errors.hpp"
#include "python/toolkit/py.hpp"
#include "python/toolkit/signature.hpp"

namespace kpy {

using Body = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// What a method does with its object, checked against the busy guard before
// the body runs: static methods and functions have none, ordinary methods
// read it, mutating methods modify it. A method that reads it throughout
// holds a shared borrow for the whole call: its body runs Python code between
// its reads (an import, a garbage collection), which lets other threads in,
// and none of them may start modifying the object meanwhile.
enum class SelfUse { none, reads, writes, reads_throughout };

// The busy guard's check for a use of `self` (reads_throughout takes its
// borrow in fastcall instead); false with RuntimeError set.
template <SelfUse U>
bool check_use(PyObject* self) {
    if constexpr (U == SelfUse::reads)
        return check_readable(self);
    else if constexpr (U == SelfUse::writes)
        return check_writable(self);
    else
        return true;
}

// A check of `self` that runs before anything else, false with the
// exception set: a class owned by one thread refuses the others
// (stepping.hpp). Most classes have none.
using SelfCheck = bool (*)(PyObject*);
inline bool no_self_check(PyObject*) { return true; }

// Wraps a binding body so that no C++ exception crosses into CPython.
template <Body F, SelfUse U = SelfUse::none, SelfCheck C = &no_self_check>
PyObject* fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (!C(self)) return nullptr;
    if constexpr (U == SelfUse::reads_throughout) {
        auto held = Shared<void>::take(self);
        if (!held) return nullptr;
        return guarded([&] { return F(self, args, nargs, kwnames); });
    } else {
        if (!check_use<U>(self)) return nullptr;
        return guarded([&] { return F(self, args, nargs, kwnames); });
    }
}

struct MethodSpec {
    Body meth;  // the fastcall wrapper, cast to PyCFunction in the table
    int flags;
    SigView sig;  // its name is the attribute name
    Receiver receiver;
    const char* doc;  // the docstring after the signature line
};

// An instance method that only reads its object (`self`): refused while a
// lock-free call modifies the object. C checks `self` first.
template <Body F, SelfCheck C = &no_self_check, std::size_t N>
constexpr MethodSpec method(const Sig<N>& s, const char* doc) {
    return {&fastcall<F, SelfUse::reads, C>, METH_FASTCALL | METH_KEYWORDS, s.view(), Receiver::self, doc};
}

// An instance method that modifies its object: refused while any lock-free
// call uses the object. C checks `self` first.
template <Body F, SelfCheck C = &no_self_check, std::size_t N>
constexpr MethodSpec mutating_method(const Sig<N>& s, const char* doc) {
    return {&fastcall<F, SelfUse::writes, C>, METH_FASTCALL | METH_KEYWORDS, s.view(), Receiver::self, doc};
}

// A static method of a class: `self` is nullptr.
template <Body F, std::size_t N>
constexpr MethodSpec static_method(const Sig<N>& s, const char* doc) {
    return {&fastcall<F>, METH_FASTCALL | METH_KEYWORDS | METH_STATIC, s.view(), Receiver::none, doc};
}

// A module-level function: `self` is the module (unused by the bodies).
template <Body F, std::size_t N>
constexpr MethodSpec function(const Sig<N>& s, const char* doc) {
    return {&fastcall<F>, METH_FASTCALL | METH_KEYWORDS, s.view(), Receiver::none, doc};
}

// A nullptr-terminated PyMethodDef array for `specs`, each doc prefixed with
// its text signature. CPython keeps pointers to the array and to every doc
// in the type and function objects, which live as long as the process, so
// both are stored for the life of the process and never freed.
PyMethodDef* method_table(std::span<const MethodSpec> specs);

// Adds each function of a table made by method_table to `module`.
bool add_functions(PyObject* module, PyMethodDef* table);

}  // namespace kpy
