#include "python/toolkit/run_monitor_py.hpp"

#include <string>

#include "core/numfmt.hpp"

namespace kpy {

// Runs hold the interpreter lock, so the signal check is allowed here.
bool PyRunMonitor::poll() {
    if (PyErr_CheckSignals() == 0 && (!bar_ || bar_->update_to(done_))) return true;
    stopped_ = true;
    return false;
}

bool PyRunMonitor::non_finite(std::uint64_t step, double t) {
    const std::string msg = "the field became non-finite at step " + kestrin::fmt::integer(step) +
                            " (t = " + kestrin::fmt::shortest(t) + "); statistics from there on are not meaningful";
    if (PyErr_WarnEx(PyExc_RuntimeWarning, msg.c_str(), 1) == 0) return true;
    stopped_ = true;
    return false;
}

}  // namespace kpy
