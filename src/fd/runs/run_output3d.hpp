#pragma once
// The files of the 3D runs: one .npy file per field and snapshot, named by
// the step ("q_000100.npy", at least six digits), and "stats.json" at the end.
// A field file that cannot be written costs one warning line on standard
// error and the run goes on; a stats file that cannot be written is silent.
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace kestrin {

// out_dir joined with "{prefix}_{step:06}.npy"; an empty out_dir is the
// current directory.
std::string snapshot_path(const std::string& out_dir, const char* prefix, std::uint64_t step);

// Writes one field; on failure writes
// "[runner_3d] warn: failed to write {path}: {system error}\n" to stderr.
void write_snapshot_field(const std::string& path, std::span<const double> data,
                          const std::array<std::uint64_t, 4>& shape);

// Writes out_dir/stats.json, ignoring every failure.
void write_stats_file(const std::string& out_dir, const std::string& text);

}  // namespace kestrin
