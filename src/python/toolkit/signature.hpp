#pragma once
// One declaration per callable: the parameter names the parser matches, which
// of them are optional, and the Python text of each default. The same object
// yields the "name(a, b=1.0)\n--\n\n" head of the docstring that CPython turns
// into __text_signature__, so what inspect reports cannot drift from what the
// parser accepts.
#include <array>
#include <cstddef>
#include <string>

namespace kpy {

// One parameter; an optional one carries its default as Python source text.
struct Param {
    const char* name;
    const char* default_text = nullptr;
    bool keyword_only = false;
    constexpr Param() : name(nullptr) {}
    // Implicit so that required parameters are written as bare names.
    constexpr Param(const char* n) : name(n) {}
    constexpr Param(const char* n, const char* d, bool kw = false) : name(n), default_text(d), keyword_only(kw) {}
};

// An optional parameter: `opt("threshold", "1.5707963267948966")`.
constexpr Param opt(const char* name, const char* default_text) { return Param{name, default_text}; }

// An optional parameter that is only accepted by keyword, after a `*` in the
// signature: `kw_only("overwrite", "False")`. It follows every other one.
constexpr Param kw_only(const char* name, const char* default_text) { return Param{name, default_text, true}; }

// Size-erased view of a Sig, for method tables that mix arities. It points
// into the Sig, which therefore has static storage (a namespace-scope or
// static constexpr object).
struct SigView {
    const char* name = nullptr;
    const char* const* params = nullptr;
    const char* const* defaults = nullptr;
    std::size_t n = 0;
    std::size_t positional = 0;  // the leading parameters that may be given by position
};

template <std::size_t N>
struct Sig {
    const char* name;                     // callable name, also used in messages
    std::array<const char*, N> params;    // parameter names in order
    std::array<const char*, N> defaults;  // default text, nullptr when required
    std::size_t required;                 // leading parameters without default
    std::size_t positional;               // leading parameters that may be given by position

    constexpr SigView view() const { return {name, params.data(), defaults.data(), N, positional}; }
};

// Built at compile time so that a required parameter after an optional one,
// or a positional one after a keyword-only one, is a compile error rather
// than a signature the parser cannot honour.
template <std::size_t N>
consteval Sig<N> sig(const char* name, const std::array<Param, N>& params) {
    Sig<N> s{name, {}, {}, N, N};
    bool optional_seen = false;
    for (std::size_t i = 0; i < N; ++i) {
        s.params[i] = params[i].name;
        s.defaults[i] = params[i].default_text;
        if (params[i].keyword_only) {
            if (s.positional == N) s.positional = i;
        } else if (s.positional != N) {
            throw "a positional parameter cannot follow a keyword-only one";
        }
        if (params[i].default_text) {
            if (!optional_seen) s.required = i;
            optional_seen = true;
        } else if (optional_seen) {
            throw "a required parameter cannot follow an optional one";
        }
    }
    return s;
}
template <std::size_t N>
consteval Sig<N> sig(const char* name, const Param (&params)[N]) {
    return sig(name, std::to_array(params));
}
consteval Sig<0> sig(const char* name) { return Sig<0>{name, {}, {}, 0, 0}; }

// Whether the callable is bound to an instance: CPython's text signature then
// starts with "$self", which inspect drops for bound methods.
enum class Receiver { none, self };

// "name($self, a, b=1.0, *, c=False)\n--\n\n": the signature line CPython
// parses off the head of a docstring.
std::string text_signature(const SigView& s, Receiver r);

}  // namespace kpy
