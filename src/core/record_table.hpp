#pragma once
// A record's fields, declared once as a table. Each row names a member and
// says, for that member alone: its doc line; how a constructor takes it
// (required, optional with its default written as Python source, or not at
// all); whether Python reads or writes it; the value of the test preset; how
// the repr shows it; and the check validate() makes. The library derives the
// record's checks, its test preset and its repr from the table; the binding
// toolkit derives the constructor signature and parser, the attributes and
// the pickled form (python/records.hpp).
//
// Orders. The rows are the record's public order: constructor arguments
// (required ones first, as Python wants), attributes, repr and, unless the
// table states an order of its own for them (checked_in), the checks; a
// check of the whole record may follow them (checked_last). The pickled
// state follows the struct's declaration order instead, which is what
// stored pickles hold: members are appended to a record, never reordered.
//
// A record gets its table by specialising TableOf next to it:
//     template <> struct records::TableOf<MyRecord> {
//         static constexpr auto table = records::table<MyRecord>("MyRecord", records::field<&MyRecord::x>(...), ...);
//     };
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>

#include "core/numfmt.hpp"

namespace kestrin::records {

// ---- Member pointers ---------------------------------------------------------

template <class P>
struct MemberOf;
template <class C, class V>
struct MemberOf<V C::*> {
    using Class = C;
    using Value = V;
};

// ---- Options of a row ----------------------------------------------------------

// How a constructor takes the field.
enum class Arg : std::uint8_t { none, required, optional };
// What Python may do with it as an attribute.
enum class Access : std::uint8_t { hidden, read, write };

struct Required {};
inline constexpr Required required{};

// An optional argument and its default as Python source text, which must
// read back as the member's initial value (the record-table test checks it).
struct Optional {
    const char* text;
    bool none_keeps = false;
};
constexpr Optional opt(const char* text) { return {text}; }
// An optional float whose default is None: None, given or not, leaves the
// member's initial value.
inline constexpr Optional opt_none{"None", true};

struct Readable {};
struct Writable {};
inline constexpr Readable read{};
inline constexpr Writable write{};

// The value the record's test preset gives the field (default_test()); a
// field without one keeps its initial value there.
template <class V>
struct Preset {
    V value;
};
template <class V>
constexpr Preset<V> preset(V v) {
    return {v};
}
template <class O>
inline constexpr bool is_preset = false;
template <class V>
inline constexpr bool is_preset<Preset<V>> = true;

// How a repr shows a value: "label=" and the number in one of the module's
// number forms (core/numfmt.hpp).
struct Format {
    enum class Kind : std::uint8_t { none, integer, fixed, sci } kind = Kind::none;
    int digits = 0;
};
inline constexpr Format integer{Format::Kind::integer};
constexpr Format fixed(int digits) { return {Format::Kind::fixed, digits}; }
constexpr Format sci(int digits) { return {Format::Kind::sci, digits}; }

struct Show {
    const char* label = nullptr;  // nullptr: the field's name
    Format format{};
};
constexpr Show show(Format f) { return {nullptr, f}; }
constexpr Show show(const char* label, Format f) { return {label, f}; }
inline constexpr Show hide_in_repr{};

// A check of the value alone: when fails(value) holds, the record is refused
// with "<name> <phrase>".
// `set` is kept beside the pointer because a sanitized build (which keeps
// null-pointer checks) will not compare a function's address with null in a
// constant expression.
template <class V>
struct Check {
    bool (*fails)(V) = nullptr;
    const char* phrase = nullptr;
    bool set = false;
};
template <class V>
constexpr Check<V> fails_if(bool (*fails)(V), const char* phrase) {
    return {fails, phrase, true};
}

// A check that reads the whole record and writes its own message (a size
// that must agree with another field, a bound set by several).
template <class T>
using RecordCheck = std::optional<std::string> (*)(const T&);

template <class T>
struct Then {
    RecordCheck<T> check;
};
template <class T>
constexpr Then<T> then(RecordCheck<T> check) {
    return {check};
}

// The usual checks. They are written "fails when <= 0" rather than "passes
// when > 0", so that NaN passes them, as it always has for the parameter
// records; the ones that name finiteness refuse NaN and the infinities.
constexpr bool not_above_zero(double v) { return v <= 0; }
constexpr bool below_zero(double v) { return v < 0; }
inline bool not_finite(double v) { return !std::isfinite(v); }
inline bool not_positive_finite(double v) { return !(v > 0.0 && std::isfinite(v)); }

inline constexpr Check<double> positive = fails_if(&not_above_zero, "must be positive");
inline constexpr Check<double> non_negative = fails_if(&below_zero, "must be non-negative");
inline constexpr Check<double> finite = fails_if(&not_finite, "must be finite");
inline constexpr Check<double> positive_finite = fails_if(&not_positive_finite, "must be positive and finite");
// Grid extents: at least two vertices along each axis.
constexpr bool below_two(std::uint64_t n) { return n < 2; }
inline constexpr Check<std::uint64_t> at_least_two = fails_if(&below_two, "must be >= 2");

// ---- Rows ------------------------------------------------------------------------

// Storage for a preset: only numbers and flags have one.
template <class V, bool = std::is_arithmetic_v<V>>
struct PresetSlot {
    bool set = false;
    V value{};
};
template <class V>
struct PresetSlot<V, false> {
    static constexpr bool set = false;
};

template <auto M>
struct Row {
    using Record = typename MemberOf<decltype(M)>::Class;
    using Value = typename MemberOf<decltype(M)>::Value;
    static constexpr auto member = M;

    const char* name = nullptr;
    const char* doc = nullptr;
    Arg arg = Arg::none;
    const char* default_text = nullptr;  // Python source, for Arg::optional
    bool none_keeps = false;
    Access access = Access::hidden;
    PresetSlot<Value> preset{};
    Show shown{};
    Check<Value> check{};
    RecordCheck<Record> then = nullptr;  // after `check`
    bool has_then = false;

    constexpr bool has_check() const { return check.set || has_then; }
};

template <auto M, class... Opts>
consteval Row<M> field(const char* name, const char* doc, Opts... opts) {
    using F = Row<M>;
    F f;
    f.name = name;
    f.doc = doc;
    [[maybe_unused]] auto apply = [&f]<class O>(const O& o) {
        if constexpr (std::is_same_v<O, Required>) {
            f.arg = Arg::required;
        } else if constexpr (std::is_same_v<O, Optional>) {
            f.arg = Arg::optional;
            f.default_text = o.text;
            f.none_keeps = o.none_keeps;
        } else if constexpr (std::is_same_v<O, Readable>) {
            f.access = Access::read;
        } else if constexpr (std::is_same_v<O, Writable>) {
            f.access = Access::write;
        } else if constexpr (std::is_same_v<O, Show>) {
            f.shown = o;
        } else if constexpr (std::is_same_v<O, Check<typename F::Value>>) {
            f.check = o;
        } else if constexpr (std::is_same_v<O, Then<typename F::Record>>) {
            f.then = o.check;
            f.has_then = true;
        } else if constexpr (is_preset<O> && std::is_arithmetic_v<typename F::Value>) {
            f.preset.set = true;
            f.preset.value = static_cast<typename F::Value>(o.value);
        } else {
            static_assert(!sizeof(O), "not an option of a field of this type");
        }
    };
    (apply(opts), ...);
    return f;
}

// A value the repr shows that is no field: a derived quantity, F(record).
template <auto F>
struct Derived {
    static constexpr auto function = F;
    const char* label;
    Format format;
};
template <auto F>
constexpr Derived<F> derived(const char* label, Format format) {
    return {label, format};
}

template <class R>
inline constexpr bool is_row = false;
template <auto M>
inline constexpr bool is_row<Row<M>> = true;

// ---- Tables ------------------------------------------------------------------------

constexpr bool same_text(const char* a, const char* b) {
    if (!a || !b) return a == b;
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

template <class T, class... Rows>
struct Table {
    using Record = T;
    const char* name;
    std::tuple<Rows...> rows;
    // The names of the checked rows in the order their checks run, for a
    // record whose checks have always run in an order of their own; empty:
    // the rows' order.
    std::span<const char* const> check_order{};
    // A check of the whole record after the field checks.
    RecordCheck<T> last_check = nullptr;

    consteval Table checked_in(std::span<const char* const> order) const {
        Table t = *this;
        t.check_order = order;
        if (!t.well_formed()) throw "a check order must name every checked row once, and nothing else";
        return t;
    }
    // Names unique; a stated check order names every checked row exactly
    // once and nothing else.
    consteval bool well_formed() const;

    consteval Table checked_last(RecordCheck<T> check) const {
        Table t = *this;
        t.last_check = check;
        return t;
    }
};

// The table of T's rows; two rows of one name do not compile.
template <class T, class... Rows>
consteval Table<T, Rows...> table(const char* name, std::tuple<Rows...> rows) {
    Table<T, Rows...> t{name, rows};
    if (!t.well_formed()) throw "two rows of a table have the same name";
    return t;
}
template <class T, class... Rows>
consteval Table<T, Rows...> table(const char* name, Rows... rows) {
    return table<T>(name, std::tuple<Rows...>{rows...});
}

template <class T>
struct TableOf;

template <class T>
concept HasTable = requires {
    TableOf<T>::table;
};

template <class T>
constexpr const auto& table_of() {
    return TableOf<T>::table;
}

// Calls f(row) for every row, in order.
template <class Tab, class F>
constexpr void for_each_row(const Tab& t, F&& f) {
    std::apply([&](const auto&... row) { (f(row), ...); }, t.rows);
}

template <class T, class... Rows>
consteval bool Table<T, Rows...>::well_formed() const {
    constexpr std::size_t kRows = sizeof...(Rows);
    const char* names[kRows + 1] = {};
    bool checked[kRows + 1] = {};
    std::size_t n = 0;
    for_each_row(*this, [&]<class R>(const R& row) {
        if constexpr (is_row<R>) {
            names[n] = row.name;
            checked[n] = row.has_check();
            ++n;
        }
    });
    std::size_t n_checked = 0;
    for (std::size_t i = 0; i < n; ++i) {
        n_checked += checked[i] ? 1 : 0;
        for (std::size_t j = i + 1; j < n; ++j)
            if (same_text(names[i], names[j])) return false;
    }
    if (check_order.empty()) return true;
    if (check_order.size() != n_checked) return false;
    for (std::size_t k = 0; k < check_order.size(); ++k) {
        bool found = false;
        for (std::size_t i = 0; i < n; ++i) found = found || (checked[i] && same_text(names[i], check_order[k]));
        for (std::size_t j = k + 1; j < check_order.size(); ++j)
            if (same_text(check_order[k], check_order[j])) return false;
        if (!found) return false;
    }
    return true;
}

// ---- What the library derives ------------------------------------------------------------

// The row's checks on `rec`: its value check, then its record check.
template <class T, class R>
std::optional<std::string> check_row(const R& row, const T& rec) {
    if constexpr (is_row<R>) {
        if (row.check.set && row.check.fails(rec.*R::member)) return std::string(row.name) + " " + row.check.phrase;
        if (row.has_then) return row.then(rec);
    }
    return std::nullopt;
}

// The message of the first check `rec` fails, in the table's check order,
// then the table's record check; nothing when all pass.
template <HasTable T>
std::optional<std::string> first_failure(const T& rec) {
    const auto& t = table_of<T>();
    std::optional<std::string> failure;
    if (t.check_order.empty()) {
        for_each_row(t, [&](const auto& row) {
            if (!failure) failure = check_row(row, rec);
        });
    } else {
        for (const char* name : t.check_order)
            for_each_row(t, [&]<class R>(const R& row) {
                if constexpr (is_row<R>)
                    if (!failure && same_text(row.name, name)) failure = check_row(row, rec);
            });
    }
    if (!failure && t.last_check) failure = t.last_check(rec);
    return failure;
}

// The test preset: the initial values with every row's preset applied.
template <HasTable T>
T preset_record() {
    T rec{};
    for_each_row(table_of<T>(), [&]<class R>(const R& row) {
        if constexpr (is_row<R>) {
            if constexpr (std::is_arithmetic_v<typename R::Value>)
                if (row.preset.set) rec.*R::member = row.preset.value;
        }
    });
    return rec;
}

template <class V>
std::string format_value(V v, Format f) {
    switch (f.kind) {
        case Format::Kind::integer:
            if constexpr (std::is_signed_v<V>)
                return fmt::integer(static_cast<std::int64_t>(v));
            else
                return fmt::integer(static_cast<std::uint64_t>(v));
        case Format::Kind::fixed:
            return fmt::fixed(static_cast<double>(v), f.digits);
        case Format::Kind::sci:
            return fmt::sci(static_cast<double>(v), f.digits);
        case Format::Kind::none:
            break;
    }
    return {};
}

// The "label=value" items of `rec` its table shows, in row order; a nested
// record shows its own.
template <HasTable T>
void repr_items(const T& rec, std::string& out) {
    for_each_row(table_of<T>(), [&]<class R>(const R& row) {
        auto item = [&](const char* label, const std::string& value) {
            if (out.back() != '(') out += ", ";
            out += label;
            out += '=';
            out += value;
        };
        if constexpr (is_row<R>) {
            using V = typename R::Value;
            if constexpr (HasTable<V>) {
                repr_items(rec.*R::member, out);
            } else if constexpr (std::is_arithmetic_v<V>) {
                if (row.shown.format.kind != Format::Kind::none)
                    item(row.shown.label ? row.shown.label : row.name, format_value(rec.*R::member, row.shown.format));
            }
        } else {
            item(row.label, format_value(std::invoke(R::function, rec), row.format));
        }
    });
}

// "Name(label=value, ...)".
template <HasTable T>
std::string record_repr(const T& rec) {
    std::string out = std::string(table_of<T>().name) + "(";
    repr_items(rec, out);
    return out + ")";
}

}  // namespace kestrin::records
