/*
 * Checks the text forms of library errors and numbers. KError has a readable display form and a
 * structured debug form. The quoted helper escapes strings inside debug forms. The fmt helpers
 * cover scientific, fixed, shortest and debug styles, including NaN and infinities.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "core/kerror.hpp"
#include "core/numfmt.hpp"
#include "core/quoted.hpp"

using namespace kestrin;

TEST(KError, DisplayAndDebugForms) {
    struct Row {
        KError e;
        const char* display;
        const char* debug;
    };
    // Debug forms print numbers in fmt::debug style (0.00123), while display forms use sci with
    // three decimals (1.230e-3).
    const Row rows[] = {
        {DimensionMismatch{4, 3}, "dimension mismatch: expected 4, got 3", "DimensionMismatch { expected: 4, got: 3 }"},
        {ConvergenceFailure{200, 0.00123}, "convergence failure after 200 iterations (residual = 1.230e-3)",
         "ConvergenceFailure { iters: 200, residual: 0.00123 }"},
        {KError::invalid("dt must be positive"), "invalid parameter: dt must be positive",
         "InvalidParams(\"dt must be positive\")"},
        {KError::io("disk \"full\""), "I/O error: disk \"full\"", "Io(\"disk \\\"full\\\"\")"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.e.display(), r.display);
        EXPECT_EQ(r.e.debug(), r.debug);
    }
    // fmt::debug keeps a trailing .0 on an integral value, hence "-1.0".
    EXPECT_EQ(Screening::with_length(-1.0).debug(), "Length(-1.0)");
    EXPECT_EQ(Screening::none().debug(), "None");
}

// The one quoting of the debugging forms: the wall keyword of a confined run
// and the messages of KError::debug() show every byte a reader could
// otherwise not see.
TEST(Quoted, EscapesWhatAReaderCouldNotSee) {
    const std::pair<std::string, std::string> rows[] = {
        {"", R"("")"},
        {"noslip", R"("noslip")"},
        {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {std::string("a\0b", 3), R"("a\0b")"},
        {"\x01\x1b\x1f\x7f", R"("\u{1}\u{1b}\u{1f}\u{7f}")"},
        {" ~\xc3\xa9\x80", "\" ~\xc3\xa9\x80\""},  // printable ASCII and bytes above 0x7f as they are
    };
    for (const auto& [text, want] : rows) EXPECT_EQ(quoted(text), want);
    // The Io debug form runs its message through quoted, so a tab appears as \t.
    EXPECT_EQ(KError::io("disk\tfull").debug(), R"(Io("disk\tfull"))");
}

TEST(NumberFormatting, HouseStyle) {
    const double inf = std::numeric_limits<double>::infinity();
    // sci gives the requested digits after the point and an exponent with no plus sign or padding.
    EXPECT_EQ(fmt::sci(0.00123, 4), "1.2300e-3");
    EXPECT_EQ(fmt::sci(500.0, 4), "5.0000e2");
    EXPECT_EQ(fmt::sci(0.0, 4), "0.0000e0");
    EXPECT_EQ(fmt::sci(-2.5e-300, 1), "-2.5e-300");
    EXPECT_EQ(fmt::fixed(2.0, 4), "2.0000");
    EXPECT_EQ(fmt::fixed(0.5, 3), "0.500");
    // shortest drops a trailing .0 and never switches to an exponent, even at 1e21.
    EXPECT_EQ(fmt::shortest(2.0), "2");
    EXPECT_EQ(fmt::shortest(0.1), "0.1");
    EXPECT_EQ(fmt::shortest(1e21), "1000000000000000000000");
    EXPECT_EQ(fmt::debug(-1.0), "-1.0");
    EXPECT_EQ(fmt::debug(0.25), "0.25");
    // The unary plus turns each captureless lambda into a plain function pointer, so the list has
    // a single element type.
    for (auto f : {+[](double v) { return fmt::shortest(v); }, +[](double v) { return fmt::fixed(v, 3); },
                   +[](double v) { return fmt::sci(v, 4); }, +[](double v) { return fmt::debug(v); }}) {
        // All four styles spell the non-finite values the same way.
        EXPECT_EQ(f(std::nan("")), "NaN");
        EXPECT_EQ(f(inf), "inf");
        EXPECT_EQ(f(-inf), "-inf");
    }
}
