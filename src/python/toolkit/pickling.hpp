#pragma once
// Pickling and copying of the module's classes, declared per class:
//     ClassSpec{..., .pickle = picklable<T>()}
// with one Pickle<T> specialisation that writes the record's members into a
// StateWriter and reads them back from a StateReader, in the same order.
//
// The state is a header of fixed-width little-endian words (every integer
// and every float as its 64-bit pattern, so NaN payloads and signed zeros
// survive) and the record's float64 arrays as raw bytes. __reduce_ex__
// hands the arrays to protocol 5 as PickleBuffer objects, which a pickler
// with a buffer_callback sends out of band; older protocols get bytes. The
// reconstructor reads the state back without validating the record (a
// record may legitimately hold values its constructor would refuse), but
// checks its shape: a truncated or inconsistent state is a ValueError,
// never a record whose storage disagrees with its grid.
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "python/toolkit/errors.hpp"
#include "python/toolkit/py.hpp"
#include "python/toolkit/pytype.hpp"

namespace kpy {

class StateWriter {
public:
    void u64(std::uint64_t v);
    void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
    void f64(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        u64(bits);
    }
    void flag(bool v) { u64(v ? 1 : 0); }
    // A float64 array, carried apart from the header.
    void array(std::span<const double> values) { arrays_.push_back(values); }

    const std::string& header() const { return header_; }
    const std::vector<std::span<const double>>& arrays() const { return arrays_; }

private:
    std::string header_;
    std::vector<std::span<const double>> arrays_;
};

// Reads what a StateWriter wrote; every read fails (false) past the end or
// on a malformed value, and the reconstructor refuses a state that is not
// consumed exactly.
class StateReader {
public:
    StateReader(std::string_view header, std::vector<std::span<const std::byte>> arrays)
        : header_(header), arrays_(std::move(arrays)) {}

    bool u64(std::uint64_t& v);
    bool i64(std::int64_t& v);
    bool f64(double& v);
    bool flag(bool& v);
    // An array of exactly `expected` values (nullopt: any length).
    bool array(std::vector<double>& out, std::optional<std::uint64_t> expected = std::nullopt);
    bool done() const { return pos_ == header_.size() && next_array_ == arrays_.size(); }
    // Whether `count` items of `words` header words each are left to read. A
    // count read from the state is checked with it before anything is sized
    // from it, so a corrupt count is refused without allocating for it.
    bool holds(std::uint64_t count, std::uint64_t words) const {
        return words == 0 || count <= (header_.size() - pos_) / (sizeof(std::uint64_t) * words);
    }

private:
    std::string_view header_;
    std::size_t pos_ = 0;
    std::vector<std::span<const std::byte>> arrays_;
    std::size_t next_array_ = 0;
};

// What a class declares to be picklable. Pickle<T>::save(StateWriter&,
// const T&) and Pickle<T>::load(StateReader&) -> std::optional<T>.
template <class T>
struct Pickle;

struct PickleSpec {
    Body reduce_ex;                   // __reduce_ex__(protocol)
    Body reduce;                      // __reduce__()
    Body copy;                        // __copy__()
    Body deepcopy;                    // __deepcopy__(memo)
    PyObject* (*load)(StateReader&);  // a new object, or nullptr (no exception set) on a bad state
};

// The state of `self` as the arguments of the reconstructor, protocol-aware.
PyObject* reduce_state(PyObject* self, const StateWriter& w, int protocol);
bool parse_protocol(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, int& protocol);
bool parse_copy(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
bool parse_deepcopy(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

template <class T>
struct Pickled {
    static PyObject* reduce_with(PyObject* self, int protocol) {
        StateWriter w;
        Pickle<T>::save(w, unwrap<T>(self));
        return reduce_state(self, w, protocol);
    }
    static PyObject* reduce_ex(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
        int protocol = 0;
        if (!parse_protocol(a, n, kw, protocol)) return nullptr;
        return reduce_with(self, protocol);
    }
    static PyObject* reduce(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
        if (!parse_copy(a, n, kw)) return nullptr;
        return reduce_with(self, 2);
    }
    // A copy is the record's own copy: every member, bit for bit.
    static PyObject* copy(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
        if (!parse_copy(a, n, kw)) return nullptr;
        return wrap(T(unwrap<T>(self)));
    }
    static PyObject* deepcopy(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
        if (!parse_deepcopy(a, n, kw)) return nullptr;
        return wrap(T(unwrap<T>(self)));
    }
    static PyObject* load(StateReader& r) {
        std::optional<T> v = Pickle<T>::load(r);
        if (!v || !r.done()) return nullptr;
        return wrap(std::move(*v));
    }
};

template <class T>
const PickleSpec* picklable() {
    static const PickleSpec methods{&fastcall<&Pickled<T>::reduce_ex, SelfUse::reads>,
                                    &fastcall<&Pickled<T>::reduce, SelfUse::reads>,
                                    &fastcall<&Pickled<T>::copy, SelfUse::reads>,
                                    &fastcall<&Pickled<T>::deepcopy, SelfUse::reads>, &Pickled<T>::load};
    return &methods;
}

// The four dunder methods of a picklable class, for its method table.
std::vector<MethodSpec> pickle_methods(const PickleSpec& methods);
// Remembers how to rebuild instances of `type` (called by add_class).
void register_pickled_type(PyTypeObject* type, const PickleSpec& methods);
// Adds the module-level reconstructor under its private dunder name.
bool add_reconstructor(PyObject* module);

}  // namespace kpy
