#pragma once
// Running library work with the interpreter lock released.
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "python/toolkit/py.hpp"

namespace kpy {

namespace detail {
// Releases the lock on construction and re-takes it on destruction, so that
// every way out of the released region passes through the re-acquisition.
class LockReleased {
public:
    LockReleased() : state_(PyEval_SaveThread()) {}
    ~LockReleased() { PyEval_RestoreThread(state_); }
    LockReleased(const LockReleased&) = delete;
    LockReleased& operator=(const LockReleased&) = delete;

private:
    PyThreadState* state_;
};
}  // namespace detail

// Runs `f` with the interpreter lock released and returns its result.
//
// `f` must touch no Python object: convert the arguments before, under the
// lock, and hold borrows (borrow.hpp) on the objects whose records it reads
// or writes, so that other threads cannot change them meanwhile. A C++
// exception thrown by `f` is caught inside the released region and rethrown
// only once the lock is held again, so the caller's guarded() translates it
// with the lock held, as setting a Python exception requires.
template <class F>
std::invoke_result_t<F&> without_gil(F&& f) {
    using R = std::invoke_result_t<F&>;
    std::exception_ptr failure;
    if constexpr (std::is_void_v<R>) {
        {
            detail::LockReleased released;
            try {
                f();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (failure) std::rethrow_exception(failure);
    } else if constexpr (std::is_reference_v<R>) {
        std::remove_reference_t<R>* result = nullptr;
        {
            detail::LockReleased released;
            try {
                result = &f();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (failure) std::rethrow_exception(failure);
        return static_cast<R>(*result);
    } else {
        // optional: the result type need not be default-constructible.
        std::optional<R> result;
        {
            detail::LockReleased released;
            try {
                result.emplace(f());
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (failure) std::rethrow_exception(failure);
        return std::move(*result);
    }
}

}  // namespace kpy
