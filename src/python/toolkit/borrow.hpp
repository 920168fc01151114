#pragma once
// Busy guard for wrapped records that a call running without the interpreter
// lock is using.
//
// Such a call may read its class arguments for its whole duration, or modify
// one of them; meanwhile another thread could run Python code that changes
// the record (a setter, a mutating method) or reads one being modified. Each
// object therefore carries a borrow state: any number of shared (read)
// borrows, or one exclusive (write) borrow. A call takes its borrows before
// releasing the lock and drops them after re-taking it; other Python-level
// access checks the state and is refused with RuntimeError instead of racing.
// All counting happens with the interpreter lock held, so plain integers
// suffice and the check costs one load on every access.
#include <cstdint>
#include <type_traits>
#include <utility>

#include "python/toolkit/py.hpp"

namespace kpy {

struct BorrowState {
    std::uint32_t shared = 0;
    bool exclusive = false;
};

// The head every wrapped record's object starts with (see Box in pytype.hpp).
// Objects are zero-filled on allocation, which is the unborrowed state.
struct BoxHead {
    PyObject_HEAD BorrowState borrow;
};

template <class T>
struct Box;

inline BorrowState& borrow_state(PyObject* o) { return reinterpret_cast<BoxHead*>(o)->borrow; }

// Sets RuntimeError "<class> is in use by another thread"; returns false.
bool refuse_busy(PyObject* o);

// Reading is refused only while a lock-free call modifies the object.
inline bool check_readable(PyObject* o) { return !borrow_state(o).exclusive || refuse_busy(o); }

// Modifying is refused while any lock-free call uses the object.
inline bool check_writable(PyObject* o) {
    const BorrowState& b = borrow_state(o);
    return (b.shared == 0 && !b.exclusive) || refuse_busy(o);
}

enum class Access { shared, exclusive };

// A borrow of the record wrapped by an object of T's class, held from a
// successful take() until destruction. It keeps a reference to the object,
// so the record outlives the borrow. Create and destroy it with the
// interpreter lock held (before and after without_gil); in between, the
// record may be used from the released region. T = void borrows an object
// of any wrapped class without reaching its record.
template <class T, Access A>
class Borrow {
public:
    using Value = std::conditional_t<A == Access::shared, const T, T>;

    Borrow() = default;
    Borrow(Borrow&& o) noexcept : obj_(std::move(o.obj_)) {}
    Borrow& operator=(Borrow&& o) noexcept {
        if (this != &o) {
            release();
            obj_ = std::move(o.obj_);
        }
        return *this;
    }
    ~Borrow() { release(); }

    // Borrows `o`, which must be of T's class; an empty Borrow with
    // RuntimeError set when another borrow conflicts.
    static Borrow take(PyObject* o) {
        BorrowState& b = borrow_state(o);
        const bool free = A == Access::shared ? !b.exclusive : (b.shared == 0 && !b.exclusive);
        if (!free) {
            refuse_busy(o);
            return {};
        }
        if constexpr (A == Access::shared)
            ++b.shared;
        else
            b.exclusive = true;
        Borrow r;
        r.obj_ = Ref::borrow(o);
        return r;
    }

    explicit operator bool() const { return static_cast<bool>(obj_); }
    PyObject* object() const { return obj_.get(); }
    decltype(auto) operator*() const { return static_cast<Value&>(reinterpret_cast<Box<T>*>(obj_.get())->value); }
    Value* operator->() const { return &**this; }

private:
    void release() {
        if (!obj_) return;
        BorrowState& b = borrow_state(obj_.get());
        if constexpr (A == Access::shared)
            --b.shared;
        else
            b.exclusive = false;
        obj_ = Ref();
    }

    Ref obj_;
};

template <class T>
using Shared = Borrow<T, Access::shared>;
template <class T>
using Exclusive = Borrow<T, Access::exclusive>;

// For `self` and other objects already known to be of T's class:
//     auto q = borrow_shared<QField2D>(self);
//     if (!q) return nullptr;
template <class T>
Shared<T> borrow_shared(PyObject* o) {
    return Shared<T>::take(o);
}
template <class T>
Exclusive<T> borrow_exclusive(PyObject* o) {
    return Exclusive<T>::take(o);
}

}  // namespace kpy
