#pragma once
// What a class gets from its record's table (core/record_table.hpp):
// the constructor signature and parser, the attributes, the pickled form and
// the repr, so that a binding declares its record's fields nowhere else.
//
//     ClassSpec cls = record_class<P>(doc, methods);   // name, attributes, repr, pickling
//     cls.ctor = ValidatedRecord<P>::constructor();    // a parameter record's constructor
//
// and for a callable that takes a record's fields after arguments of its own:
//
//     constexpr auto kSig = record_sig<kestrin::MeshParams>("confined_mesh", "curve");
//     if (!parse_record(kSig, args, nargs, kwnames, params, curve)) return nullptr;
#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/kerror.hpp"
#include "core/record_table.hpp"
#include "python/toolkit/args.hpp"
#include "python/toolkit/convert.hpp"
#include "python/toolkit/methods.hpp"
#include "python/toolkit/members.hpp"
#include "python/toolkit/pickling.hpp"

namespace kpy {

namespace record_detail {

namespace kr = kestrin::records;

template <class T>
consteval std::size_t arg_count() {
    std::size_t n = 0;
    kr::for_each_row(kr::table_of<T>(), [&]<class R>(const R& row) {
        if constexpr (kr::is_row<R>) n += row.arg != kr::Arg::none ? 1 : 0;
    });
    return n;
}

// An optional float argument whose default is None: None leaves the member
// as it is.
template <class V>
struct NoneKeeps {
    V* target;
};

template <class V>
bool convert(PyObject* o, const char* name, NoneKeeps<V>& out) {
    if (o == Py_None) return true;
    return kpy::convert(o, name, *out.target);
}

// The table's rows by index, for code that needs a row's options as
// constants (which conversions, which setter).
template <class T>
inline constexpr std::size_t row_count = std::tuple_size_v<decltype(kr::table_of<T>().rows)>;

template <class T, class F>
void for_each_index(F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) { (f(std::integral_constant<std::size_t, I>{}), ...); }
    (std::make_index_sequence<row_count<T>>{});
}

template <class T, std::size_t I>
constexpr const auto& row_at() {
    return std::get<I>(kr::table_of<T>().rows);
}

// The parser's output for row I: nothing, the member itself, or its
// None-keeping wrapper.
template <class T, std::size_t I>
auto member_output(T& rec) {
    constexpr const auto& row = row_at<T, I>();
    using R = std::remove_cvref_t<decltype(row)>;
    if constexpr (!kr::is_row<R>) {
        return std::tuple<>{};
    } else if constexpr (row.arg == kr::Arg::none) {
        return std::tuple<>{};
    } else if constexpr (row.none_keeps) {
        return std::tuple<NoneKeeps<typename R::Value>>{{&(rec.*R::member)}};
    } else {
        return std::tuple<typename R::Value&>{rec.*R::member};
    }
}

// ---- Attributes ---------------------------------------------------------------------

template <class T, auto Outer, auto Inner>
PyObject* get_nested(PyObject* self, void*) {
    if (!check_readable(self)) return nullptr;
    return guarded([&] { return to_python(unwrap<T>(self).*Outer.*Inner); });
}

// A plain store of the converted value, no validation; conversion errors
// name the argument `Arg`, or the attribute when `Arg` is empty.
template <class T, auto M, Lit Arg>
int set_field(PyObject* self, PyObject* value, void* closure) {
    if (!value) return refuse_delete(closure);
    if (!check_writable(self)) return -1;
    using V = typename kr::MemberOf<decltype(M)>::Value;
    V v{};
    if (!kpy::convert(value, Arg.s[0] ? Arg.s : static_cast<const char*>(closure), v)) return -1;
    unwrap<T>(self).*M = v;
    return 0;
}

template <class T, Lit Arg, std::size_t I>
void add_attributes(std::vector<PyGetSetDef>& out) {
    constexpr const auto& row = row_at<T, I>();
    using R = std::remove_cvref_t<decltype(row)>;
    if constexpr (kr::is_row<R>) {
        using V = typename R::Value;
        if constexpr (row.access == kr::Access::hidden) {
            return;
        } else if constexpr (kr::HasTable<V>) {
            // A nested record's attributes read through it.
            for_each_index<V>([&](auto j) {
                constexpr const auto& inner = row_at<V, decltype(j)::value>();
                using In = std::remove_cvref_t<decltype(inner)>;
                if constexpr (kr::is_row<In>)
                    if constexpr (inner.access != kr::Access::hidden)
                        out.push_back({inner.name, &get_nested<T, R::member, In::member>, nullptr, inner.doc,
                                       const_cast<char*>(inner.name)});
            });
        } else if constexpr (row.access == kr::Access::write) {
            out.push_back({row.name, &get_member<T, R::member>, &set_field<T, R::member, Arg>, row.doc,
                           const_cast<char*>(row.name)});
        } else {
            out.push_back({row.name, &get_member<T, R::member>, nullptr, row.doc, const_cast<char*>(row.name)});
        }
    }
}

// ---- Pickled state --------------------------------------------------------------------

inline void save_value(StateWriter& w, std::uint64_t v) { w.u64(v); }
inline void save_value(StateWriter& w, double v) { w.f64(v); }
inline void save_value(StateWriter& w, bool v) { w.flag(v); }
inline void save_value(StateWriter& w, std::int8_t v) { w.i64(v); }
inline void save_value(StateWriter& w, const kestrin::Screening& s) {
    w.flag(s.has_length);
    w.f64(s.length);
}
// Present or not, the value word is written (0 when absent).
inline void save_value(StateWriter& w, const std::optional<double>& v) {
    w.flag(v.has_value());
    w.f64(v.value_or(0.0));
}
inline void save_value(StateWriter& w, const std::optional<std::vector<double>>& v) {
    w.flag(v.has_value());
    if (v) w.array(*v);
}
// A text: its length, then one word per byte.
inline void save_value(StateWriter& w, const std::string& s) {
    w.u64(s.size());
    for (unsigned char c : s) w.u64(c);
}

inline bool load_value(StateReader& r, std::uint64_t& v) { return r.u64(v); }
inline bool load_value(StateReader& r, double& v) { return r.f64(v); }
inline bool load_value(StateReader& r, bool& v) { return r.flag(v); }
inline bool load_value(StateReader& r, std::int8_t& v) {
    std::int64_t x = 0;
    if (!r.i64(x) || x < INT8_MIN || x > INT8_MAX) return false;
    v = static_cast<std::int8_t>(x);
    return true;
}
inline bool load_value(StateReader& r, kestrin::Screening& s) { return r.flag(s.has_length) && r.f64(s.length); }
inline bool load_value(StateReader& r, std::optional<double>& v) {
    bool present = false;
    double x = 0.0;
    if (!r.flag(present) || !r.f64(x)) return false;
    v = present ? std::optional<double>(x) : std::nullopt;
    return true;
}
inline bool load_value(StateReader& r, std::optional<std::vector<double>>& v) {
    bool present = false;
    if (!r.flag(present)) return false;
    if (!present) return v.reset(), true;
    return r.array(v.emplace());
}
// The length is checked against the words left before the text is sized.
inline bool load_value(StateReader& r, std::string& s) {
    std::uint64_t n = 0;
    if (!r.u64(n) || !r.holds(n, 1)) return false;
    s.clear();
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uint64_t c = 0;
        if (!r.u64(c) || c > 255) return false;
        s.push_back(static_cast<char>(c));
    }
    return true;
}

// Every member of a record in declaration order, which is the order its
// pickles have always held; a nested record's members in their own order.
template <kr::HasTable T>
class MemberStates {
public:
    struct Entry {
        std::ptrdiff_t offset;
        void (*save)(StateWriter&, const T&);
        bool (*load)(StateReader&, T&);
    };

    static const std::vector<Entry>& entries() {
        // Sorted by the members' places in the object, which follow their
        // declaration (a base's members come first).
        static const std::vector<Entry> sorted = [] {
            std::vector<Entry> v;
            const T probe{};
            kr::for_each_row(kr::table_of<T>(), [&]<class R>(const R&) {
                if constexpr (kr::is_row<R>)
                    v.push_back(
                        {reinterpret_cast<const char*>(&(probe.*R::member)) - reinterpret_cast<const char*>(&probe),
                         &save_member<R::member>, &load_member<R::member>});
            });
            std::ranges::sort(v, {}, &Entry::offset);
            return v;
        }();
        return sorted;
    }

    static void save(StateWriter& w, const T& rec) {
        for (const Entry& e : entries()) e.save(w, rec);
    }
    static bool load(StateReader& r, T& rec) {
        for (const Entry& e : entries())
            if (!e.load(r, rec)) return false;
        return true;
    }

private:
    template <auto M>
    static void save_member(StateWriter& w, const T& rec) {
        using V = typename kr::MemberOf<decltype(M)>::Value;
        if constexpr (kr::HasTable<V>)
            MemberStates<V>::save(w, rec.*M);
        else
            save_value(w, rec.*M);
    }
    template <auto M>
    static bool load_member(StateReader& r, T& rec) {
        using V = typename kr::MemberOf<decltype(M)>::Value;
        if constexpr (kr::HasTable<V>)
            return MemberStates<V>::load(r, rec.*M);
        else
            return load_value(r, rec.*M);
    }
};

// ---- Dicts ----------------------------------------------------------------------------
//
// to_dict() and from_dict(): every row of the table, library-only ones
// included, by its name (a nested record's rows in its place, as its
// attributes read), with the value Python reads: int, float, bool, str, None
// for an absent optional or an unscreened flow, a float for a screening
// length, a list of floats for a field of values. Floats keep their bits, so
// from_dict(r.to_dict()) holds every member of r.

inline PyObject* dict_value(std::uint64_t v) { return to_python(v); }
inline PyObject* dict_value(std::int8_t v) { return to_python(v); }
inline PyObject* dict_value(double v) { return to_python(v); }
inline PyObject* dict_value(bool v) { return to_python(v); }
inline PyObject* dict_value(const std::string& v) { return to_python(v); }
inline PyObject* dict_value(const std::optional<double>& v) { return v ? to_python(*v) : Py_NewRef(Py_None); }
inline PyObject* dict_value(const kestrin::Screening& s) {
    return s.has_length ? to_python(s.length) : Py_NewRef(Py_None);
}
inline PyObject* dict_value(const std::optional<std::vector<double>>& v) {
    return v ? to_python(*v) : Py_NewRef(Py_None);
}

inline bool dict_take(PyObject* o, const char* name, std::uint64_t& v) { return kpy::convert(o, name, v); }
inline bool dict_take(PyObject* o, const char* name, double& v) { return kpy::convert(o, name, v); }
inline bool dict_take(PyObject* o, const char* name, bool& v) { return kpy::convert(o, name, v); }
inline bool dict_take(PyObject* o, const char* name, std::string& v) { return kpy::convert(o, name, v); }
inline bool dict_take(PyObject* o, const char* name, std::optional<double>& v) { return kpy::convert(o, name, v); }
// An int (not a bool) within the 8 bits of the member.
inline bool dict_take(PyObject* o, const char* name, std::int8_t& v) {
    if (PyBool_Check(o) || !PyLong_Check(o))
        return argument_error(name, PyExc_TypeError, std::string("expected int, got ") + Py_TYPE(o)->tp_name);
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (x == -1 && PyErr_Occurred()) return reraise_with_argument(name);
    if (overflow || x < INT8_MIN || x > INT8_MAX)
        return argument_error(name, PyExc_OverflowError, "value out of range of a signed 8-bit integer");
    v = static_cast<std::int8_t>(x);
    return true;
}
inline bool dict_take(PyObject* o, const char* name, kestrin::Screening& s) {
    if (o == Py_None) return s = kestrin::Screening::none(), true;
    double length = 0.0;
    if (!kpy::convert(o, name, length)) return false;
    s = kestrin::Screening::with_length(length);
    return true;
}
inline bool dict_take(PyObject* o, const char* name, std::optional<std::vector<double>>& v) {
    if (o == Py_None) return v.reset(), true;
    FloatSeq seq;
    if (!kpy::convert(o, name, seq)) return false;
    v = std::move(seq.values);
    return true;
}

template <kr::HasTable T>
bool put_rows(PyObject* dict, const T& rec) {
    bool ok = true;
    kr::for_each_row(kr::table_of<T>(), [&]<class R>(const R& row) {
        if constexpr (kr::is_row<R>) {
            if (!ok) return;
            if constexpr (kr::HasTable<typename R::Value>) {
                ok = put_rows(dict, rec.*R::member);
            } else {
                Ref v = Ref::steal(dict_value(rec.*R::member));
                ok = v && PyDict_SetItemString(dict, row.name, v.get()) == 0;
            }
        }
    });
    return ok;
}

// Reads every row from `items` (a copy of the caller's dict, which a value's
// conversion cannot change) and removes its key, so that what is left is
// the keys no row has.
template <kr::HasTable T>
bool take_rows(PyObject* items, T& rec, const char* record) {
    bool ok = true;
    kr::for_each_row(kr::table_of<T>(), [&]<class R>(const R& row) {
        if constexpr (kr::is_row<R>) {
            if (!ok) return;
            if constexpr (kr::HasTable<typename R::Value>) {
                ok = take_rows(items, rec.*R::member, record);
            } else {
                Ref key = Ref::steal(PyUnicode_FromString(row.name));
                if (!key) return void(ok = false);
                PyObject* value = PyDict_GetItemWithError(items, key.get());  // borrowed
                if (!value) {
                    if (!PyErr_Occurred())
                        PyErr_Format(PyExc_ValueError, "%s.from_dict: missing field '%s'", record, row.name);
                    return void(ok = false);
                }
                ok = dict_take(value, row.name, rec.*R::member) && PyDict_DelItem(items, key.get()) == 0;
            }
        }
    });
    return ok;
}

template <kr::HasTable T>
struct DictMethods {
    static constexpr auto to_dict_signature = sig("to_dict");
    static constexpr auto from_dict_signature = sig("from_dict", {"d"});

    static PyObject* to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        if (!parse(to_dict_signature, args, nargs, kwnames)) return nullptr;
        Ref d = Ref::steal(PyDict_New());
        if (!d || !put_rows(d.get(), unwrap<T>(self))) return nullptr;
        return d.release();
    }

    // Every field must be given and no other key; a record with validate()
    // is refused as its constructor refuses it.
    static PyObject* from_dict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        PyObject* d = nullptr;
        if (!parse(from_dict_signature, args, nargs, kwnames, d)) return nullptr;
        if (!PyDict_Check(d)) {
            argument_error("d", PyExc_TypeError, std::string("expected dict, got ") + Py_TYPE(d)->tp_name);
            return nullptr;
        }
        const char* record = kr::table_of<T>().name;
        Ref items = Ref::steal(PyDict_Copy(d));
        T rec{};
        if (!items || !take_rows(items.get(), rec, record)) return nullptr;
        if (PyDict_Size(items.get()) > 0) {
            PyObject* key = nullptr;
            PyObject* value = nullptr;
            Py_ssize_t pos = 0;
            PyDict_Next(items.get(), &pos, &key, &value);
            PyErr_Format(PyExc_ValueError, "%s.from_dict: unknown field %R", record, key);
            return nullptr;
        }
        if constexpr (requires { rec.validate(); })
            if (!unwrap_or_raise(rec.validate())) return nullptr;
        return wrap(std::move(rec));
    }

    static constexpr MethodSpec to_dict_method() {
        return method<&to_dict>(to_dict_signature,
                                "Every field, library-only ones included, as a dict of plain Python values\n"
                                "(from_dict(r.to_dict()) holds the same bits; json.dump writes it).");
    }
    static constexpr MethodSpec from_dict_method() {
        return static_method<&from_dict>(
            from_dict_signature,
            "The record of a dict as to_dict() gives it (or json.load reads it back): every field\n"
            "by name and no other key, else ValueError; checked as the constructor checks.");
    }
};

// `methods`, then to_dict and from_dict, kept for the life of the process
// (the class's method table points into it).
template <kr::HasTable T>
std::span<const MethodSpec> with_dict_methods(std::span<const MethodSpec> methods) {
    static const std::vector<MethodSpec>* const all = [&] {
        auto* v = new std::vector<MethodSpec>(methods.begin(), methods.end());
        v->push_back(DictMethods<T>::to_dict_method());
        v->push_back(DictMethods<T>::from_dict_method());
        return v;
    }();
    return *all;
}

}  // namespace record_detail

// The signature of a constructor or function that takes the table's
// arguments, in row order, after the leading parameters `lead` (required,
// and not fields of the record).
template <class T, class... Lead>
consteval auto record_sig(const char* name, Lead... lead) {
    namespace kr = kestrin::records;
    constexpr std::size_t kLead = sizeof...(Lead);
    std::array<Param, kLead + record_detail::arg_count<T>()> params{Param(lead)...};
    std::size_t i = kLead;
    kr::for_each_row(kr::table_of<T>(), [&]<class R>(const R& row) {
        if constexpr (kr::is_row<R>) {
            if (row.arg == kr::Arg::required) params[i++] = Param(row.name);
            if (row.arg == kr::Arg::optional) params[i++] = Param(row.name, row.default_text);
        }
    });
    return sig(name, params);
}

// Parses a call made with `s` (from record_sig<T>) into the leading outputs
// and the record's members; an omitted optional argument leaves the member
// as `rec` holds it (its initial value, for a new record).
template <class T, std::size_t N, class... Lead>
bool parse_record(const Sig<N>& s, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, T& rec, Lead&... lead) {
    auto members = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::tuple_cat(record_detail::member_output<T, I>(rec)...);
    }
    (std::make_index_sequence<record_detail::row_count<T>>{});
    return std::apply([&](auto&... out) { return parse(s, args, nargs, kwnames, lead..., out...); }, members);
}

// The attribute table of T's class: the table's readable rows in row order
// (a nested record's in its place), then `extra` (attributes written by
// hand). Built once; CPython keeps the pointer for the life of the process.
// Setters name a refused value after the attribute, or `Arg` when given.
template <class T, Lit Arg = "">
PyGetSetDef* record_getset(std::initializer_list<PyGetSetDef> extra = {}) {
    static std::vector<PyGetSetDef>* const table = [&] {
        auto* v = new std::vector<PyGetSetDef>;
        record_detail::for_each_index<T>(
            [&](auto i) { record_detail::add_attributes<T, Arg, decltype(i)::value>(*v); });
        v->insert(v->end(), extra.begin(), extra.end());
        v->push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
        return v;
    }();
    return table->data();
}

// The repr the table describes: "Name(label=value, ...)".
template <class T>
PyObject* record_repr(PyObject* self) {
    return repr<T, &kestrin::records::record_repr<T>>(self);
}

// The class of a record, every part its table gives filled in: the name,
// the attributes (then `extra`), the repr, pickling, and to_dict/from_dict
// after `methods`. Setters name a
// refused value after the attribute, or `Arg` when given.
template <class T, Lit Arg = "">
ClassSpec record_class(const char* doc, std::span<const MethodSpec> methods = {},
                       std::initializer_list<PyGetSetDef> extra = {}) {
    return ClassSpec{
        .name = kestrin::records::table_of<T>().name,
        .doc = doc,
        .methods = record_detail::with_dict_methods<T>(methods),
        .getset = record_getset<T, Arg>(extra),
        .repr = &record_repr<T>,
        .pickle = picklable<T>(),
    };
}

// Adds the class of a read-only record without a constructor.
template <class T>
bool add_record(PyObject* module, const char* doc) {
    return add_class<T>(module, record_class<T>(doc));
}

// The constructor, test preset and validate() method of a parameter record:
// a record with a table and `kestrin::KStatus validate() const`, whose
// constructor takes the table's arguments and refuses what validate() refuses.
template <class T>
struct ValidatedRecord {
    static constexpr auto signature = record_sig<T>(kestrin::records::table_of<T>().name);
    static constexpr auto preset_signature = sig("default_test");
    static constexpr auto validate_signature = sig("validate");

    static PyObject* construct(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        T rec;
        if (!parse_record(signature, args, nargs, kwnames, rec)) return nullptr;
        if (!unwrap_or_raise(rec.validate())) return nullptr;
        return wrap(std::move(rec));
    }
    static PyObject* preset(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        if (!parse(preset_signature, args, nargs, kwnames)) return nullptr;
        return wrap(T::default_test());
    }
    static PyObject* validate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        if (!parse(validate_signature, args, nargs, kwnames)) return nullptr;
        if (!unwrap_or_raise(unwrap<T>(self).validate())) return nullptr;
        Py_RETURN_NONE;
    }

    static constexpr CtorSpec constructor() { return kpy::constructor<&construct>(signature); }
    static constexpr MethodSpec default_test(const char* doc) { return static_method<&preset>(preset_signature, doc); }
    static constexpr MethodSpec validate_method(const char* doc) { return method<&validate>(validate_signature, doc); }
};

// A record with a table pickles every member in declaration order, through
// the same codec for each member type; no validation on the way back.
template <kestrin::records::HasTable T>
struct Pickle<T> {
    static void save(StateWriter& w, const T& rec) { record_detail::MemberStates<T>::save(w, rec); }
    static std::optional<T> load(StateReader& r) {
        T rec{};
        if (!record_detail::MemberStates<T>::load(r, rec)) return std::nullopt;
        return rec;
    }
};

}  // namespace kpy
