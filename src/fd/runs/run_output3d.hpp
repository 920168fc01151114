#pragma once
// The files of the 3D runs: "params.json" before the first step
// (fd/runs/params_json3d.hpp), one .npy file per field and snapshot, named by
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
#include <string_view>
#include <vector>

#include "core/kerror.hpp"

namespace kestrin::fd {

// A file of the run that could not be written, and the system's reason.
struct WriteFailure {
    std::string path;
    std::string reason;
};

// out_dir joined with "{prefix}_{step:06}{suffix}"; an empty out_dir is the
// current directory.
std::string snapshot_path(const std::string& out_dir, const char* prefix, std::uint64_t step,
                          const char* suffix = ".npy");

// Nothing when `st` succeeded; else writes
// "[runner_3d] warn: failed to write {path}: {system error}\n" to stderr and
// returns the failure.
std::optional<WriteFailure> report_write_failure(const std::string& path, const KStatus& st);

// Writes one field; on failure writes
// "[runner_3d] warn: failed to write {path}: {system error}\n" to stderr.
void write_snapshot_field(const std::string& path, std::span<const double> data,
                          const std::array<std::uint64_t, 4>& shape);

// Writes out_dir/stats.json; on failure writes the same warning line as a
// field and returns the failure.
std::optional<WriteFailure> write_stats_file(const std::string& out_dir, const std::string& text);

// Why a run cannot write into out_dir, or nothing when it can: out_dir (an
// empty one is the current directory) must be a directory the process may
// create files in. A run never creates a directory, so a missing one would
// lose every file of the run.
std::optional<std::string> out_dir_refusal(const std::string& out_dir);

// Writes the text file out_dir/name, with the same warning line on failure.
std::optional<WriteFailure> write_run_file(const std::string& out_dir, const std::string& name,
                                           const std::string& text);

// The run layout, what either run may leave in out_dir: "params.json",
// "stats.json", "{q,phi,vel}_{step}.npy" and, with its VTK files,
// "fields_{step}.vti", "lines_{step}.vtp" and "run.pvd", with the step as
// snapshot_path writes it (six digits at least, more only without a leading
// zero, at most 2^64 - 1). Temporaries and every other name are not of it.
bool is_run_file_name(std::string_view name);

// The names of the entries of out_dir that are of the run layout and are not
// directories (a symbolic link is a file here), sorted. A missing out_dir, or
// one that is not a directory, holds none (its writes fail one by one); a
// directory that cannot be read is KError::io naming it.
KResult<std::vector<std::string>> run_files_in(const std::string& out_dir);

// Removes out_dir/name for each of `names` (one that is gone already is
// fine); the first failure is KError::io naming the file.
KStatus remove_run_files(const std::string& out_dir, std::span<const std::string> names);

}  // namespace kestrin::fd
