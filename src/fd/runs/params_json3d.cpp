/*
 * Builds the text of params.json by string concatenation: the version, the run name, the parameter
 * record as a nested object, then a call object with the run's fixed arguments and the caller's
 * extras. write_params_file passes the text to write_run_file, which only warns on failure.
 */
#include "fd/runs/params_json3d.hpp"

#include "core/numfmt.hpp"
#include "core/params3d_table.hpp"
#include "core/record_json.hpp"
#include "fd/runs/run_output3d.hpp"

#ifndef KESTRIN_VERSION
#error "KESTRIN_VERSION is set by the build from pyproject.toml"
#endif

namespace kestrin::fd {
namespace {

// Turns one variant value into JSON text by visiting it, with doubles going through json_number
// and the other alternatives through json_value or json_string.
std::string argument_text(const CallArgument::Value& v) {
    struct Text {
        std::string operator()(bool b) const { return records::json_value(b); }
        std::string operator()(std::uint64_t n) const { return records::json_value(n); }
        std::string operator()(double d) const { return records::json_number(d); }
        std::string operator()(const std::string& s) const { return records::json_string(s); }
    };
    return std::visit(Text{}, v);
}

}  // namespace

std::string params_json(const ActiveNematicParams3D& p, const RunCall3D& call) {
    using records::json_string;
    std::string out = "{\n";
    out += "  \"kestrin_version\": " + json_string(KESTRIN_VERSION) + ",\n";
    out += "  \"run\": " + json_string(call.run) + ",\n";
    out += "  \"params\": " + records::json_object(p, "  ") + ",\n";
    out += "  \"call\": {\n";
    out += "    \"n_steps\": " + fmt::integer(call.n_steps) + ",\n";
    out += "    \"snap_every\": " + fmt::integer(call.snap_every) + ",\n";
    out += "    \"out_dir\": " + json_string(call.out_dir) + ",\n";
    out += "    \"track_defects\": " + records::json_value(call.track_defects);
    // Each extra argument brings its own leading comma, so track_defects above ends without one
    // and the object stays valid with no extras.
    for (const CallArgument& a : call.more) out += ",\n    " + json_string(a.name) + ": " + argument_text(a.value);
    out += "\n  }\n}\n";
    return out;
}

void write_params_file(const ActiveNematicParams3D& p, const RunCall3D& call) {
    write_run_file(call.out_dir, "params.json", params_json(p, call));
}

}  // namespace kestrin::fd
