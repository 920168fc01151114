#pragma once
// A text as the debugging forms of messages show it: in double quotes, with
// the escapes a reader needs to see it exactly ("{:?}").
#include <string>

namespace kestrin {

// `"` and `\` escaped with a backslash; newline, carriage return, tab and
// NUL as \n, \r, \t, \0; the other ASCII control characters as \u{hex};
// every other byte, UTF-8 included, as it is. The parameter is a std::string
// (not a view) so that this function, not the std::quoted manipulator that
// argument-dependent lookup also finds, is the exact match for a string.
std::string quoted(const std::string& s);

}  // namespace kestrin
