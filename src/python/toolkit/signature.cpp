/*
 * Renders a SigView as the signature line CPython reads off the head of a docstring.
 */
#include "python/toolkit/signature.hpp"

namespace kpy {

std::string text_signature(const SigView& s, Receiver r) {
    std::string out = s.name;
    out += '(';
    const char* sep = "";
    if (r == Receiver::self) {
        out += "$self";
        sep = ", ";
    }
    for (std::size_t i = 0; i < s.n; ++i) {
        out += sep;
        // Positional equals n when no parameter is keyword-only, so the star appears only before
        // the first keyword-only one.
        if (i == s.positional) out += "*, ";
        out += s.params[i];
        if (s.defaults[i]) {
            out += '=';
            out += s.defaults[i];
        }
        sep = ", ";
    }
    out += ")\n--\n\n";
    return out;
}

}  // namespace kpy
