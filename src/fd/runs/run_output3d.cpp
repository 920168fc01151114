#include "fd/runs/run_output3d.hpp"

#include <cstdio>
#include <filesystem>
#include <variant>

#include "core/npy.hpp"
#include "core/replace_file.hpp"

namespace kestrin {
namespace {

std::string joined(const std::string& dir, const std::string& name) {
    return (std::filesystem::path(dir) / name).string();
}

// The warning line of a failed write, or nothing when the write succeeded.
std::optional<WriteFailure> report(const std::string& path, const KStatus& st) {
    if (st) return std::nullopt;
    const auto* io = std::get_if<Io>(&st.error().variant());
    WriteFailure f{path, io ? io->message : st.error().display()};
    const std::string line = "[runner_3d] warn: failed to write " + f.path + ": " + f.reason + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return f;
}

}  // namespace

std::string snapshot_path(const std::string& out_dir, const char* prefix, std::uint64_t step) {
    char num[32];
    std::snprintf(num, sizeof num, "%06llu", static_cast<unsigned long long>(step));
    return joined(out_dir, std::string(prefix) + "_" + num + ".npy");
}

void write_snapshot_field(const std::string& path, std::span<const double> data,
                          const std::array<std::uint64_t, 4>& shape) {
    report(path, write_npy(path, data, shape));
}

std::optional<WriteFailure> write_stats_file(const std::string& out_dir, const std::string& text) {
    const std::string path = joined(out_dir, "stats.json");
    const std::span<const char> pieces[] = {{text.data(), text.size()}};
    return report(path, replace_file(path, pieces));
}

}  // namespace kestrin
