/*
 * Writes the 3D stats records as JSON text: each record is flattened into an ordered list of key
 * and value pairs, with the nested line statistics spliced in as top-level keys, and array_text
 * prints those lists as indented objects. Each value is either a count, printed as an integer, or
 * a double, printed in its shortest form or as null when not finite.
 */
#include "fd/runs/stats_json3d.hpp"

#include <cmath>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "core/numfmt.hpp"

namespace kestrin::fd {
namespace {

using Value = std::variant<double, std::uint64_t>;
using Entry = std::pair<const char*, Value>;

std::string value_text(const Value& v) {
    if (const auto* n = std::get_if<std::uint64_t>(&v)) return fmt::integer(*n);
    const double d = std::get<double>(v);
    // JSON has no literal for NaN or infinities, so those become null and the text stays
    // parseable.
    return std::isfinite(d) ? fmt::shortest_float(d) : "null";
}

// Each entries() overload puts disclination_threshold itself, right before these seven keys; the
// counts go in as uint64 and so print as integers.
void append_lines(std::vector<Entry>& e, const LineStats& l) {
    e.emplace_back("n_disclination_lines", l.n_disclination_lines);
    e.emplace_back("n_disclination_loops", l.n_disclination_loops);
    e.emplace_back("total_line_length", l.total_line_length);
    e.emplace_back("mean_line_curvature", l.mean_line_curvature);
    e.emplace_back("mean_surface_mean_curvature", l.mean_surface_mean_curvature);
    e.emplace_back("mean_surface_gaussian_curvature", l.mean_surface_gaussian_curvature);
    e.emplace_back("mean_cos_beta", l.mean_cos_beta);
}

std::vector<Entry> entries(const SnapStats3D& s) {
    std::vector<Entry> e{{"time", s.time},
                         {"mean_s", s.mean_s},
                         {"biaxiality_p", s.biaxiality_p},
                         {"disclination_threshold", s.lines.disclination_threshold}};
    append_lines(e, s.lines);
    e.emplace_back("max_speed", s.max_speed);
    e.emplace_back("mean_speed", s.mean_speed);
    return e;
}

std::vector<Entry> entries(const BechStats3D& s) {
    std::vector<Entry> e{{"time", s.time},
                         {"mean_s", s.mean_s},
                         {"biaxiality_p", s.biaxiality_p},
                         {"mean_phi", s.mean_phi},
                         {"disclination_threshold", s.lines.disclination_threshold}};
    append_lines(e, s.lines);
    return e;
}

template <class Record>
std::string array_text(std::span<const Record> records) {
    // An empty span gives [] on one line instead of an empty bracketed block.
    if (records.empty()) return "[]";
    std::string out = "[\n";
    for (std::size_t r = 0; r < records.size(); ++r) {
        out += "  {\n";
        const std::vector<Entry> e = entries(records[r]);
        for (std::size_t i = 0; i < e.size(); ++i) {
            out += "    \"";
            out += e[i].first;
            out += "\": " + value_text(e[i].second);
            // Commas separate entries only, so two records give two objects joined by one comma,
            // with no trailing comma and no newline after the closing bracket.
            out += i + 1 < e.size() ? ",\n" : "\n";
        }
        out += r + 1 < records.size() ? "  },\n" : "  }\n";
    }
    out += "]";
    return out;
}

}  // namespace

std::string stats_json(std::span<const SnapStats3D> records) { return array_text(records); }
std::string stats_json(std::span<const BechStats3D> records) { return array_text(records); }

}  // namespace kestrin::fd
