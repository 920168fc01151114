#pragma once
// The monitor every run binding hands to its library run: pending signals
// are checked between steps (KeyboardInterrupt stops the run), and the first
// non-finite state is reported once as a RuntimeWarning. Either exception --
// the interrupt, or the warning when a filter turns it into an error --
// stops the run and is left pending for the binding to return.
//     PyRunMonitor monitor;
//     auto result = run(..., &monitor);
//     if (monitor.stopped()) return nullptr;
#include <cstdint>

#include "core/run_monitor.hpp"
#include "python/toolkit/progress_bar.hpp"
#include "python/toolkit/py.hpp"

namespace kpy {

class PyRunMonitor final : public kestrin::RunMonitor {
public:
    PyRunMonitor() = default;
    // With a bar (progress=True), each poll also moves it to the steps done;
    // a bar that fails stops the run like an interrupt.
    explicit PyRunMonitor(ProgressBar* bar) : bar_(bar) {}
    bool poll() override;
    void steps_done(std::uint64_t done) override { done_ = done; }
    bool non_finite(std::uint64_t step, double t) override;
    bool stopped() const { return stopped_; }

private:
    bool stopped_ = false;
    ProgressBar* bar_ = nullptr;
    std::uint64_t done_ = 0;
};

}  // namespace kpy
