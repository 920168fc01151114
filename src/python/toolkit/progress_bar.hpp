#pragma once
// A tqdm bar for a long call (progress=True): steps done, rate and time
// left. It is moved only where the call already takes the interpreter lock
// to check signals (about every 0.1 s), so a step costs nothing more. tqdm
// is an optional dependency: asking for a bar without it is an ImportError
// that says how to install it, raised before any work.
#include <cstdint>
#include <optional>

#include "python/toolkit/py.hpp"

namespace kpy {

class ProgressBar {
public:
    ProgressBar() = default;
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    ~ProgressBar() { close(); }

    // Opens a bar of `total` units named `desc` when `wanted` (no total: a
    // call of unknown length, shown by its elapsed time). True when not
    // wanted; false with the exception set when tqdm is missing or fails.
    bool open(bool wanted, const char* desc, std::optional<std::uint64_t> total, const char* unit);
    bool is_open() const { return static_cast<bool>(bar_); }

    // Moves the bar to `done` units (the lock held). False with the
    // exception set when tqdm raises; nothing without a bar.
    bool update_to(std::uint64_t done);

    // Shows `done` when given, then closes the bar. An exception pending
    // before the call stays pending (the failure of the call it reports).
    void close(std::optional<std::uint64_t> done = std::nullopt);

private:
    Ref bar_;
    std::uint64_t shown_ = 0;
};

}  // namespace kpy
