#pragma once
// "params.json" of a 3D run directory, written before the first step so that
// the directory says what made its files even when the run stops early:
//
//     {
//       "kestrin_version": "0.1.0",
//       "run": "run_dry_active_nematic_3d",
//       "params": { every field of the record, core/record_json.hpp },
//       "call": { "n_steps": 200, "snap_every": 50, "out_dir": "out", "track_defects": false, ... }
//     }
//
// "call" holds the run's own arguments, then the caller's others (the
// binding's keywords) in the order given. Floats are written in their
// shortest round-trip form, so the record read back from "params" is the
// run's to the bit (non-finite values are null, as in "stats.json").
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "core/params3d.hpp"

namespace kestrin::fd {

// One argument of the call that started a run, for "call".
struct CallArgument {
    using Value = std::variant<bool, std::uint64_t, double, std::string>;
    const char* name;
    Value value;
};

// The run's arguments the library knows (`track_defects`: a line reader was given).
struct RunCall3D {
    const char* run;  // the run's name, "run_dry_active_nematic_3d" or "run_bech_3d"
    std::uint64_t n_steps;
    std::uint64_t snap_every;
    const std::string& out_dir;
    bool track_defects;
    std::span<const CallArgument> more;  // the caller's other arguments
};

std::string params_json(const ActiveNematicParams3D& p, const RunCall3D& call);

// Writes out_dir/params.json; a failure is one warning line on stderr, as
// for a snapshot file, and the run goes on.
void write_params_file(const ActiveNematicParams3D& p, const RunCall3D& call);

}  // namespace kestrin::fd
