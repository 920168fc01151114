/*
 * Writes and lists the files of a 3D run directory. Writers build a path with joined, write
 * through write_npy or replace_file, and hand the status to report_write_failure, which prints one
 * warning line and returns path and reason. out_dir_refusal checks a directory before a run;
 * is_run_file_name, run_files_in and remove_run_files find and delete the files of the naming
 * layout.
 */
#include "fd/runs/run_output3d.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <variant>

#include "core/npy.hpp"
#include "core/replace_file.hpp"

namespace kestrin::fd {
namespace {

std::string joined(const std::string& dir, const std::string& name) {
    return (std::filesystem::path(dir) / name).string();
}

}  // namespace

// An Io error gives its bare system message; any other error kind falls back to its display text.
std::optional<WriteFailure> report_write_failure(const std::string& path, const KStatus& st) {
    if (st) return std::nullopt;
    const auto* io = std::get_if<Io>(&st.error().variant());
    WriteFailure f{path, io ? io->message : st.error().display()};
    const std::string line = "[runner_3d] warn: failed to write " + f.path + ": " + f.reason + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return f;
}

std::optional<std::string> out_dir_refusal(const std::string& out_dir) {
    const std::string dir = out_dir.empty() ? std::string(".") : out_dir;
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(dir, ec);
    // A missing path is let through here so the exists check below gives its specific reason; any
    // other error means the path could not be examined.
    if (ec && ec != std::errc::no_such_file_or_directory) return "cannot reach it: " + ec.message();
    if (!std::filesystem::exists(st)) return "it does not exist (a run does not create directories)";
    if (!std::filesystem::is_directory(st)) return "it is not a directory";
    // Writing a file takes write and search permission on the directory.
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return std::string("it is not writable: ") + std::strerror(errno);
    return std::nullopt;
}

std::string snapshot_path(const std::string& out_dir, const char* prefix, std::uint64_t step, const char* suffix) {
    char num[32];
    // Pads to six digits and prints wider numbers in full: step 100 gives 000100, step 1234567
    // gives 1234567; 32 bytes hold any 64-bit value.
    std::snprintf(num, sizeof num, "%06llu", static_cast<unsigned long long>(step));
    return joined(out_dir, std::string(prefix) + "_" + num + suffix);
}

void write_snapshot_field(const std::string& path, std::span<const double> data,
                          const std::array<std::uint64_t, 4>& shape) {
    report_write_failure(path, write_npy(path, data, shape));
}

std::optional<WriteFailure> write_stats_file(const std::string& out_dir, const std::string& text) {
    return write_run_file(out_dir, "stats.json", text);
}

std::optional<WriteFailure> write_run_file(const std::string& out_dir, const std::string& name,
                                           const std::string& text) {
    const std::string path = joined(out_dir, name);
    const std::span<const char> pieces[] = {{text.data(), text.size()}};
    return report_write_failure(path, replace_file(path, pieces));
}

bool is_run_file_name(std::string_view name) {
    if (name == "stats.json" || name == "params.json" || name == "run.pvd") return true;
    struct Kind {
        std::string_view prefix, suffix;
    };
    static constexpr Kind kinds[] = {
        {"q_", ".npy"}, {"phi_", ".npy"}, {"vel_", ".npy"}, {"fields_", ".vti"}, {"lines_", ".vtp"}};
    std::string_view digits;  // stays empty, and is refused, when no kind matches
    // The length test leaves at least one character between prefix and suffix; no prefix starts
    // another, so at most one kind matches.
    for (const Kind& k : kinds)
        if (name.size() > k.prefix.size() + k.suffix.size() && name.starts_with(k.prefix) && name.ends_with(k.suffix))
            digits = name.substr(k.prefix.size(), name.size() - k.prefix.size() - k.suffix.size());
    // Names snapshot_path cannot produce are refused: 000100 and 1234567 pass, while 00100 (too
    // short) and 0123456 (longer with a leading zero) do not.
    if (digits.size() < 6 || (digits.size() > 6 && digits.front() == '0')) return false;
    // Only decimal digits, and a step that fits: from_chars takes neither a
    // sign nor a space, and must consume every character.
    std::uint64_t step = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), step);
    return ec == std::errc{} && end == digits.data() + digits.size();
}

KResult<std::vector<std::string>> run_files_in(const std::string& out_dir) {
    const std::filesystem::path dir = out_dir.empty() ? std::filesystem::path(".") : std::filesystem::path(out_dir);
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    const auto unreadable = [&] {
        return std::unexpected(KError::io("cannot read the directory " + out_dir + ": " + ec.message()));
    };
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return names;
    if (ec) return unreadable();
    // Advancing with increment(ec) keeps errors out of exceptions; an error left in ec is reported
    // after the loop.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_run_file_name(name)) continue;
        std::error_code sec;
        // symlink_status does not follow links, so a link is kept as a file even when it points to
        // a directory.
        if (it->symlink_status(sec).type() != std::filesystem::file_type::directory) names.push_back(name);
    }
    if (ec) return unreadable();
    std::sort(names.begin(), names.end());
    return names;
}

KStatus remove_run_files(const std::string& out_dir, std::span<const std::string> names) {
    for (const std::string& name : names) {
        const std::string path = joined(out_dir, name);
        // unlink removes a symbolic link itself, not its target, matching how run_files_in lists
        // links as files.
        if (::unlink(path.c_str()) == 0) continue;
        const int err = errno;
        // A file already gone (ENOENT) is skipped; the first other error stops the loop and leaves
        // the later names in place.
        if (err != ENOENT) return std::unexpected(KError::io("cannot remove " + path + ": " + std::strerror(err)));
    }
    return {};
}

}  // namespace kestrin::fd
