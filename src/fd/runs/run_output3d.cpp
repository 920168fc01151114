#include "fd/runs/run_output3d.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <variant>

#include "core/npy.hpp"

namespace kestrin {
namespace {

std::string joined(const std::string& dir, const std::string& name) {
    return (std::filesystem::path(dir) / name).string();
}

}  // namespace

std::string snapshot_path(const std::string& out_dir, const char* prefix, std::uint64_t step) {
    char num[32];
    std::snprintf(num, sizeof num, "%06llu", static_cast<unsigned long long>(step));
    return joined(out_dir, std::string(prefix) + "_" + num + ".npy");
}

void write_snapshot_field(const std::string& path, std::span<const double> data,
                          const std::array<std::uint64_t, 4>& shape) {
    const KStatus st = write_npy(path, data, shape);
    if (st) return;
    const auto* io = std::get_if<Io>(&st.error().variant());
    const std::string why = io ? io->message : st.error().display();
    const std::string line = "[runner_3d] warn: failed to write " + path + ": " + why + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void write_stats_file(const std::string& out_dir, const std::string& text) {
    std::ofstream f(joined(out_dir, "stats.json"), std::ios::binary | std::ios::trunc);
    if (f) f.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace kestrin
