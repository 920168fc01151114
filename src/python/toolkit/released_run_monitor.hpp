#pragma once
// The monitor for library work that runs on the calling thread with the
// interpreter lock released (without_gil): poll() takes the lock back just
// for the signal check, so that KeyboardInterrupt can stop a single long
// step from inside. A raised exception stays pending on the thread for the
// binding to return once the work has unwound:
//     ReleasedRunMonitor monitor;
//     without_gil([&] { run.step(&monitor); });
//     if (monitor.stopped()) return nullptr;
#include <cstdint>

#include "core/run_monitor.hpp"
#include "python/toolkit/py.hpp"

namespace kpy {

class ReleasedRunMonitor final : public kestrin::RunMonitor {
public:
    bool poll() override {
        const PyGILState_STATE lock = PyGILState_Ensure();
        stopped_ = PyErr_CheckSignals() < 0;
        PyGILState_Release(lock);
        return !stopped_;
    }
    // The work reports run-away itself.
    bool non_finite(std::uint64_t, double) override { return true; }
    bool stopped() const { return stopped_; }

private:
    bool stopped_ = false;
};

}  // namespace kpy
