#pragma once
// The files of the 3D runs: one .npy file per field and snapshot, named by
// the step ("q_000100.npy", at least six digits), and "stats.json" at the end.
// Each file is replaced whole or not at all (core/replace_file.hpp). A file
// that cannot be written costs one warning line on standard error and the
// run goes on; the stats file's failure is also handed back to the caller,
// since its records then exist only in what the run returns.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestrin {

// A file of the run that could not be written, and the system's reason.
struct WriteFailure {
    std::string path;
    std::string reason;
};

// out_dir joined with "{prefix}_{step:06}.npy"; an empty out_dir is the
// current directory.
std::string snapshot_path(const std::string& out_dir, const char* prefix, std::uint64_t step);

// Writes one field; on failure writes
// "[runner_3d] warn: failed to write {path}: {system error}\n" to stderr.
void write_snapshot_field(const std::string& path, std::span<const double> data,
                          const std::array<std::uint64_t, 4>& shape);

// Writes out_dir/stats.json; on failure writes the same warning line as a
// field and returns the failure.
std::optional<WriteFailure> write_stats_file(const std::string& out_dir, const std::string& text);

}  // namespace kestrin
