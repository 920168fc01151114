#pragma once
// Long library work that Ctrl-C can stop. The work runs on a worker thread
// while the calling thread waits with the interpreter lock released, taking
// it back every 50 ms to let Python run its signal handlers. When a handler
// raises (KeyboardInterrupt), the cancel flag is set, the worker is joined
// (the work polls the flag and returns early) and the exception is left
// pending for the caller to return.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "python/toolkit/gil.hpp"
#include "python/toolkit/py.hpp"

namespace kpy {

// `work(const std::atomic<bool>& cancel)` returns R; the result, or nullopt
// with a Python exception pending. C++ exceptions from the work are rethrown
// here, with the lock held, for guarded() to translate.
template <class F>
auto run_cancellable(F&& work) -> std::optional<std::invoke_result_t<F&, const std::atomic<bool>&>> {
    using R = std::invoke_result_t<F&, const std::atomic<bool>&>;
    std::atomic<bool> cancel{false};
    std::optional<R> result;
    std::exception_ptr failure;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    {
        // Joined on every way out of this block (jthread), after the flag
        // is raised so that an unwinding caller never waits for a full run.
        struct Stop {
            std::atomic<bool>& flag;
            ~Stop() { flag.store(true); }
        };
        std::jthread worker([&] {
            try {
                result.emplace(work(static_cast<const std::atomic<bool>&>(cancel)));
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard<std::mutex> lk(m);
            done = true;
            cv.notify_one();
        });
        Stop stop{cancel};
        for (;;) {
            const bool finished = without_gil([&] {
                std::unique_lock<std::mutex> lk(m);
                return cv.wait_for(lk, std::chrono::milliseconds(50), [&] { return done; });
            });
            if (finished) break;
            if (PyErr_CheckSignals() < 0) {
                cancel.store(true);
                without_gil([&] { worker.join(); });
                return std::nullopt;
            }
        }
        without_gil([&] { worker.join(); });
    }
    if (failure) std::rethrow_exception(failure);
    return result;
}

}  // namespace kpy
