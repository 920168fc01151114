#pragma once
// A record with a table (core/record_table.hpp) as the members of a JSON
// object: every row, library-only ones included, named as the row and in
// the table's order, a nested record's rows in its place. Counts are
// integers, floats their shortest round-trip text (always with a point or an
// exponent), NaN and the infinities null (as "stats.json" writes them), an
// absent optional null, a screening its length or null, a list of floats an
// array. The same names and values as the Python `to_dict()` of the record.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/kerror.hpp"
#include "core/record_table.hpp"

namespace kestrin::records {

// A JSON string literal of `s`: `"` and `\` escaped, control characters as
// \n, \r, \t or \u00XX, valid UTF-8 as it is, and each byte that is not part
// of a valid UTF-8 sequence as U+FFFD (a path in another encoding).
std::string json_string(std::string_view s);

// A float as JSON: its shortest round-trip text, or null when not finite.
std::string json_number(double v);

inline std::string json_value(std::uint64_t v) { return fmt::integer(v); }
inline std::string json_value(std::int8_t v) { return fmt::integer(static_cast<std::int64_t>(v)); }
inline std::string json_value(bool v) { return v ? "true" : "false"; }
inline std::string json_value(double v) { return json_number(v); }
inline std::string json_value(const std::string& v) { return json_string(v); }
inline std::string json_value(const std::optional<double>& v) { return v ? json_number(*v) : "null"; }
inline std::string json_value(const Screening& s) { return s.has_length ? json_number(s.length) : "null"; }
inline std::string json_value(const std::optional<std::vector<double>>& v) {
    if (!v) return "null";
    std::string out = "[";
    for (std::size_t i = 0; i < v->size(); ++i) out += (i ? ", " : "") + json_number((*v)[i]);
    return out + "]";
}

// Appends `"name": value` for every row of `rec`, each on its own line after
// `indent` and separated by commas (no comma after the last one); `first`
// says whether a member precedes them in the object.
template <HasTable T>
void append_json_members(const T& rec, const std::string& indent, std::string& out, bool& first) {
    for_each_row(table_of<T>(), [&]<class R>(const R& row) {
        if constexpr (is_row<R>) {
            if constexpr (HasTable<typename R::Value>) {
                append_json_members(rec.*R::member, indent, out, first);
            } else {
                out += first ? "\n" : ",\n";
                first = false;
                out += indent + json_string(row.name) + ": " + json_value(rec.*R::member);
            }
        }
    });
}

// The whole record as one JSON object whose members sit at `indent` plus two
// spaces and whose closing brace at `indent`.
template <HasTable T>
std::string json_object(const T& rec, const std::string& indent = "") {
    std::string out = "{";
    bool first = true;
    append_json_members(rec, indent + "  ", out, first);
    return out + (first ? "}" : "\n" + indent + "}");
}

}  // namespace kestrin::records
