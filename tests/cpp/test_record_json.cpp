// The JSON text of records (core/record_json.hpp) and of a 3D run's
// "params.json" (fd/runs/params_json3d.hpp).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/params2d_table.hpp"
#include "core/record_json.hpp"
#include "fd/runs/params_json3d.hpp"
#include "fd/runs/snap_stats3d_table.hpp"

namespace {

namespace kr = kestrin::records;

TEST(RecordJson, StringsAreEscapedAndAlwaysValidUtf8) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", R"("")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"line\nfeed\r\ttab", R"("line\nfeed\r\ttab")"},
        {std::string("nul\0bell\x07"
                     "del\x7f",
                     13),
         R"("nul\u0000bell\u0007del\u007f")"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        // A byte of another encoding, a cut sequence, an overlong form and a surrogate.
        {"caf\xe9", R"("caf\ufffd")"},
        {"x\xe2\x82", R"("x\ufffd\ufffd")"},
        {"\xc0\xaf", R"("\ufffd\ufffd")"},
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
    };
    // Streaming c.in names the failing input in the message.
    for (const auto& c : cases) EXPECT_EQ(kr::json_string(c.in), c.out) << c.in;
}

// Rows come out in table order at a two-space indent. Whole doubles keep ".0", the smallest
// subnormal comes out as 5e-324, NaN becomes null, and an empty optional or a Screening::none()
// becomes null.
TEST(RecordJson, EveryRowInTableOrderWithItsValueForm) {
    kestrin::ActiveNematicParams p = kestrin::ActiveNematicParams::default_test();
    p.nx = 1;
    p.ny = 2;
    p.zeta_field = std::vector<double>{0.1, std::numeric_limits<double>::quiet_NaN()};
    p.screening = kestrin::Screening::with_length(2.0);
    p.dt = 5e-324;
    const std::string text = kr::json_object(p);
    EXPECT_TRUE(text.starts_with("{\n  \"nx\": 1,\n  \"ny\": 2,\n  \"dx\": 1.0,\n  \"dt\": 5e-324,\n")) << text;
    EXPECT_TRUE(text.ends_with(",\n  \"backflow\": false,\n  \"zeta_field\": [0.1, null],\n  \"screening\": 2.0\n}"))
        << text;
    p.zeta_field.reset();
    p.screening = kestrin::Screening::none();
    EXPECT_TRUE(kr::json_object(p).ends_with("\"zeta_field\": null,\n  \"screening\": null\n}"));
    // A nested record's rows sit in its place.
    kestrin::fd::SnapStats3D s;
    s.lines.n_disclination_lines = 3;
    // Infinity is written as null, the same as NaN.
    s.time = std::numeric_limits<double>::infinity();
    // The indent argument moves the rows to four spaces and the closing brace to two, with no
    // newline after it. The nested lines member's rows appear at the same depth as time.
    const std::string st = kr::json_object(s, "  ");
    EXPECT_TRUE(st.starts_with("{\n    \"time\": null,\n")) << st;
    EXPECT_NE(st.find("\n    \"n_disclination_lines\": 3,\n"), std::string::npos) << st;
    EXPECT_TRUE(st.ends_with("\n  }")) << st;
}

// The record is nested under "params" between the version and run name and a "call" object. The
// call object holds the fixed call fields first, then each CallArgument in the order given, and
// the text ends with a newline.
TEST(ParamsJson3D, HeadsTheRecordWithTheRunAndFollowsItWithTheCall) {
    const kestrin::ActiveNematicParams3D p = kestrin::ActiveNematicParams3D::default_test();
    // The space and quotes check that out_dir goes through string escaping.
    const std::string dir = "out \"1\"";
    const kestrin::fd::CallArgument more[] = {
        {"overwrite", true}, {"seed", std::uint64_t{7}}, {"tag", std::string("x")}};
    const std::string text = kestrin::fd::params_json(p, {"run_bech_3d", 10, 5, dir, false, more});
    EXPECT_TRUE(text.starts_with("{\n  \"kestrin_version\": \"" KESTRIN_TEST_VERSION
                                 "\",\n  \"run\": \"run_bech_3d\",\n"
                                 "  \"params\": {\n    \"nx\": 16,\n"))
        << text;
    EXPECT_TRUE(
        text.ends_with("    \"disclination_fraction\": 0.25\n  },\n  \"call\": {\n    \"n_steps\": 10,\n"
                       "    \"snap_every\": 5,\n    \"out_dir\": \"out \\\"1\\\"\",\n"
                       "    \"track_defects\": false,\n    \"overwrite\": true,\n    \"seed\": 7,\n"
                       "    \"tag\": \"x\"\n  }\n}\n"))
        << text;
}

}  // namespace
