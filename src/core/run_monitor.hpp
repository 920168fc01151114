#pragma once
// What the caller of a long run hears from it while it runs: a regular
// chance to look outside (a pending interrupt, say) between steps, and the
// first check that finds the state non-finite. The library never sees what
// the caller does with them; either callback stops the run by returning
// false, leaving the state as the last completed step made it.
#include <chrono>
#include <cstdint>
#include <span>

namespace kestrin {

class RunMonitor {
public:
    virtual ~RunMonitor() = default;
    // About every PollPacer interval of work, between two steps.
    virtual bool poll() = 0;
    // Just before a poll of a run of known length: the steps it has taken so
    // far (a progress display reads it; the others ignore it).
    virtual void steps_done(std::uint64_t /*done*/) {}
    // Once per run: at the first snapshot, or the end, whose state holds a
    // NaN or an infinity; `step` is the index of that check, `t` its time.
    virtual bool non_finite(std::uint64_t step, double t) = 0;
};

// Decides when a poll is due, about every `interval` of wall time, without
// reading the clock at every step: a countdown of `stride` steps between
// clock reads, the stride doubled while reads come less than a millisecond
// apart and halved when they come more than ten apart. A step then costs a
// decrement and a branch, whether it takes nanoseconds (an empty grid) or
// seconds.
class PollPacer {
public:
    using Clock = std::chrono::steady_clock;

    explicit PollPacer(Clock::duration interval = std::chrono::milliseconds(100))
        : interval_(interval), last_read_(Clock::now()), last_poll_(last_read_) {}

    bool due() {
        if (--countdown_ > 0) return false;
        return read_clock();
    }

private:
    bool read_clock() {
        const Clock::time_point now = Clock::now();
        const Clock::duration since_read = now - last_read_;
        if (since_read < std::chrono::milliseconds(1) && stride_ < kMaxStride)
            stride_ *= 2;
        else if (since_read > std::chrono::milliseconds(10) && stride_ > 1)
            stride_ /= 2;
        countdown_ = stride_;
        last_read_ = now;
        if (now - last_poll_ < interval_) return false;
        last_poll_ = now;
        return true;
    }

    static constexpr std::uint64_t kMaxStride = std::uint64_t{1} << 20;
    Clock::duration interval_;
    Clock::time_point last_read_, last_poll_;
    std::uint64_t stride_ = 1, countdown_ = 1;
};

// No NaN and no infinity among `values`. One branch-free pass (x - x is 0
// for every finite x and NaN otherwise), so it costs a fraction of the
// snapshot statistics it runs beside.
inline bool all_finite(std::span<const double> values) {
    double acc = 0.0;
    for (double v : values) acc += v - v;
    return acc == 0.0;
}

}  // namespace kestrin
