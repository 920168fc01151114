#pragma once
// A long solve's chance to stop. The loops of one confined step call stop()
// once per iteration (a countdown, and a clock read only as a PollPacer
// allows); about every 0.1 s of work it asks the RunMonitor whether to go
// on. A refusal is kept, so that every enclosing loop unwinds at its next
// check without asking again. A step shorter than the interval never asks:
// the caller's own poll between steps serves those.
#include <chrono>

#include "core/run_monitor.hpp"

namespace kestrin::dec {

class SolvePoll {
public:
    explicit SolvePoll(RunMonitor* monitor, PollPacer::Clock::duration interval = std::chrono::milliseconds(100))
        : monitor_(monitor), pacer_(interval) {}

    // True when the work should stop now.
    bool stop() {
        if (stopped_) return true;
        if (!monitor_ || !pacer_.due()) return false;
        stopped_ = !monitor_->poll();
        return stopped_;
    }
    bool stopped() const { return stopped_; }

private:
    RunMonitor* monitor_;
    PollPacer pacer_;
    bool stopped_ = false;
};

}  // namespace kestrin::dec
