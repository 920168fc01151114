#pragma once
// Translation of library failures into Python exceptions: error values
// (std::expected results) through one translator per error type, thrown
// exceptions through translate_current_exception.
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/kerror.hpp"
#include "python/toolkit/py.hpp"

namespace kpy {

// The module's internal-fault type: derived directly from BaseException so
// that a defect is never swallowed by `except Exception`. Created once.
PyObject* internal_fault_type();

PyObject* raise(PyObject* type, const std::string& msg);

// How values of a library error type become a Python exception: the
// exception type and the message. Each error type specialises it once, next
// to the bindings that first return it; using an error type without a
// translator does not compile.
template <class E>
struct ErrorTranslator;

// Library errors are faults in the caller's input: ValueError with the
// user-facing text.
template <>
struct ErrorTranslator<kestrin::KError> {
    static PyObject* exception_type() { return PyExc_ValueError; }
    static std::string message(const kestrin::KError& e) { return e.display(); }
};

// Sets the exception E's translator gives for `e`; returns nullptr.
template <class E>
PyObject* raise_error(const E& e) {
    using T = ErrorTranslator<std::remove_cvref_t<E>>;
    // A translator may create its type lazily; nullptr means that failed
    // and the failure is already the pending exception.
    PyObject* type = T::exception_type();
    return type ? raise(type, T::message(e)) : nullptr;
}

// The KError case under the name bindings have used so far.
inline PyObject* raise_kerror(const kestrin::KError& e) { return raise_error(e); }

// The value of a library result, or nullopt with its error raised:
//     auto v = unwrap_or_raise(lib_call(...));
//     if (!v) return nullptr;
template <class T, class E>
requires(!std::is_void_v<T>) std::optional<T> unwrap_or_raise(std::expected<T, E>&& r) {
    if (r) return std::optional<T>(std::move(*r));
    raise_error(r.error());
    return std::nullopt;
}

// A status result: true, or false with its error raised.
template <class E>
bool unwrap_or_raise(const std::expected<void, E>& r) {
    if (r) return true;
    raise_error(r.error());
    return false;
}

// Runs a binding body, turning escaping C++ exceptions into Python ones:
// InternalFault (and any other unexpected exception) into the internal-fault
// type, allocation failures into MemoryError.
void translate_current_exception();

template <class F>
auto guarded(F&& f) noexcept -> decltype(f()) {
    try {
        return f();
    } catch (...) {
        translate_current_exception();
        if constexpr (std::is_same_v<decltype(f()), int>)
            return -1;
        else
            return nullptr;
    }
}

}  // namespace kpy
