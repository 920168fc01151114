#pragma once
// What a caller may ask of a run beyond its steps: to continue another run
// from its step k, to key the noise by a seed, and to hear of each snapshot
// as it is taken. The defaults are a run as it always was.
#include <cstdint>
#include <functional>
#include <optional>

namespace kestrin {

// Called at each snapshot with the record just kept and the state it
// describes (both valid only during the call); false stops the run there.
template <class Record, class State>
using SnapshotCallback = std::function<bool(const Record&, const State&)>;

template <class Record, class State>
struct RunOptions {
    // The number of the first step (RunConfig::first_step): steps, times,
    // cadence, noise and file names go on from there.
    std::uint64_t start_step = 0;
    // The 2D runs: with a seed, the noise of step k is drawn from
    // LangevinNoise::keyed(seed, k); without, from one generator seeded by
    // the grid and the step count. (The 3D runs key their noise by the step
    // number always.)
    std::optional<std::uint64_t> seed;
    SnapshotCallback<Record, State> on_snapshot;
};

}  // namespace kestrin
