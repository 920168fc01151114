#pragma once
// What every 2D physics step holds besides its working storage: its copy of
// the parameter record and its noise generator.
#include <cstdint>
#include <optional>
#include <utility>

#include "core/noise.hpp"
#include "core/params2d.hpp"

namespace kestrin::fd {

class Cartesian2DStep {
public:
    // `noise` is the generator used when params.noise_amp > 0 (the run driver
    // seeds it); with noise_amp <= 0 it is never drawn from.
    Cartesian2DStep(ActiveNematicParams params, const LangevinNoise& noise)
        : params_(std::move(params)), noise_enabled_(params_.noise_amp > 0), noise_(noise) {}

    const ActiveNematicParams& params() const { return params_; }
    bool noise_enabled() const { return noise_enabled_; }
    const LangevinNoise& noise() const { return noise_; }

    // Whether step() returns the mean order parameter of the new state (the
    // default); runs whose observer does not read it turn it off.
    void report_mean(bool on) { report_mean_ = on; }

    // Keys the noise by the step number: before step k (begin_step, which
    // the runner calls) the generator is LangevinNoise::keyed(seed, k), so
    // that the noise of a step depends on the seed and its number alone and
    // a run continued from step k draws what the whole run drew. Without a
    // key the one generator the driver seeded runs on from step to step.
    void key_noise(std::uint64_t seed) { key_ = seed; }
    bool noise_keyed() const { return key_.has_value(); }
    void begin_step(std::uint64_t k) {
        if (key_ && noise_enabled_) noise_ = LangevinNoise::keyed(*key_, k);
    }

protected:
    // The generator to draw this step's noise from, or null without noise.
    LangevinNoise* active_noise() { return noise_enabled_ ? &noise_ : nullptr; }

    ActiveNematicParams params_;
    bool report_mean_ = true;

private:
    bool noise_enabled_;
    LangevinNoise noise_;
    std::optional<std::uint64_t> key_;
};

}  // namespace kestrin::fd
