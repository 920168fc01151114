#pragma once
// Classes stepped without the interpreter lock (DEVELOPERS.md, "Objects
// stepped without the lock"). Such a class wraps a record R that holds a
// `ThreadOwner owner` and declares
//
//     template <>
//     struct Stepped<R> {
//         // How another thread gets an object of its own, named when it is refused.
//         static constexpr const char* copy_hint = "copy.deepcopy(x) or a pickle";
//         // Sets the exception for the failure one step returned.
//         static void failed(R& record, const Failure& why);
//     };
//
// Then its methods take owner_check<R> as their SelfCheck (methods.hpp), its
// properties are owned_get<R, F>, the bodies of its stepping methods run
// step_released<R>(self, count, one) with their step function `one`, and its
// ClassSpec pickles with picklable_from_any_thread<R>().
#include <cstdint>
#include <optional>
#include <type_traits>

#include "core/run_monitor.hpp"
#include "python/toolkit/borrow.hpp"
#include "python/toolkit/errors.hpp"
#include "python/toolkit/gil.hpp"
#include "python/toolkit/methods.hpp"
#include "python/toolkit/pickling.hpp"
#include "python/toolkit/py.hpp"
#include "python/toolkit/pytype.hpp"
#include "python/toolkit/progress_bar.hpp"
#include "python/toolkit/released_run_monitor.hpp"

namespace kpy {

template <class R>
struct Stepped;

// The thread that steps and reads an object: the one that created or copied
// it, or none yet for an object rebuilt from a pickle, since process pools
// unpickle what workers send back on a thread of their own and hand it to
// another; the first thread that uses such an object claims it.
class ThreadOwner {
public:
    ThreadOwner() : id_(PyThread_get_thread_ident()) {}
    // A copy belongs to the thread that makes it.
    ThreadOwner(const ThreadOwner&) : ThreadOwner() {}
    ThreadOwner(ThreadOwner&&) noexcept = default;
    ThreadOwner& operator=(ThreadOwner&&) noexcept = default;
    ThreadOwner& operator=(const ThreadOwner&) = delete;

    static ThreadOwner none() {
        ThreadOwner o;
        o.id_.reset();
        return o;
    }

    // Whether the calling thread owns the object, claiming it when it has no
    // owner. Called with the interpreter lock held.
    bool claim() {
        const unsigned long me = PyThread_get_thread_ident();
        if (!id_) id_ = me;
        return *id_ == me;
    }

private:
    std::optional<unsigned long> id_;
};

// Sets RuntimeError "<class> is used from a thread other than the one that
// created it; ..." naming `copy_hint`; returns false.
bool refuse_foreign_thread(PyObject* self, const char* copy_hint);

// The check every method and property of R runs before anything else. A
// thread other than the owner gets RuntimeError, an ordinary exception that
// the threads of pools and executors survive.
template <class R>
bool owner_check(PyObject* self) {
    return unwrap<R>(self).owner.claim() || refuse_foreign_thread(self, Stepped<R>::copy_hint);
}

// A property of R computed by F(R&): the owner, then the busy guard for the
// use U (a property that solves something on demand writes), then F with C++
// exceptions translated.
template <class R, auto F, SelfUse U = SelfUse::reads>
PyObject* owned_get(PyObject* self, void*) {
    if (!owner_check<R>(self) || !check_use<U>(self)) return nullptr;
    return guarded([&] { return F(unwrap<R>(self)); });
}

// Runs `one(more, monitor)` up to `count` times with the lock released and
// `self` borrowed exclusively, taking the lock back about every 0.1 s
// (PollPacer) to let Python run its signal handlers: KeyboardInterrupt stops
// the loop after the last whole step, or inside a long step that polls the
// monitor (which then leaves the state as the last whole step left it).
// `one` returns an empty optional, or the failure
// that ends the loop; it may also end it by setting `more` to false. False
// with the exception set on a failure (Stepped<R>::failed), an interrupt or
// an object already in use. A `bar` (progress=True) is moved to the steps
// done each time the lock is back; a bar that fails stops the loop.
template <class R, class One>
bool step_released(PyObject* self, std::uint64_t count, One&& one, ProgressBar* bar = nullptr) {
    R& record = unwrap<R>(self);
    auto busy = borrow_exclusive<R>(self);
    if (!busy) return false;
    kestrin::PollPacer pacer;
    ReleasedRunMonitor monitor;  // asked from inside a long step
    std::uint64_t done = 0;
    std::invoke_result_t<One&, bool&, kestrin::RunMonitor&> failure;
    bool more = true;
    while (done < count && more) {
        without_gil([&] {
            do {
                ++done;
                failure = one(more, monitor);
            } while (!failure && more && !monitor.stopped() && done < count && !pacer.due());
        });
        if (monitor.stopped()) return false;
        if (failure) return Stepped<R>::failed(record, *failure), false;
        if (bar && !bar->update_to(done)) return false;
        if (done < count && more && PyErr_CheckSignals() < 0) return false;
    }
    return true;
}

// Pickling and copying only read, so any thread may do them (a process pool
// pickles on a thread of its own): no owner check, and a shared borrow for
// the whole call, which refuses them while the object steps and keeps a step
// or a change from starting before the state is read.
template <class R>
const PickleSpec* picklable_from_any_thread() {
    using P = Pickled<R>;
    static const PickleSpec dunders{
        &fastcall<&P::reduce_ex, SelfUse::reads_throughout>, &fastcall<&P::reduce, SelfUse::reads_throughout>,
        &fastcall<&P::copy, SelfUse::reads_throughout>, &fastcall<&P::deepcopy, SelfUse::reads_throughout>, &P::load};
    return &dunders;
}

}  // namespace kpy
