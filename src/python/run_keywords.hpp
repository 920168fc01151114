#pragma once
// The keywords every 2D and 3D run binding shares beside its own arguments:
// on_snapshot (a callable told of each snapshot), start_step and seed (exact
// continuation) and progress (a tqdm bar). Each run declares them in its
// one signature; these are their conversions and what the run calls.
#include <cstdint>
#include <optional>
#include <tuple>

#include "core/run_options.hpp"
#include "python/toolkit/convert.hpp"
#include "python/toolkit/py.hpp"
#include "python/toolkit/pytype.hpp"

// The keywords' part of each run's docstring.
#define KESTRIN_RUN_KEYWORDS_DOC                                                             \
    "Keyword-only options:\n"                                                                \
    "  on_snapshot: called at each snapshot with the record and new field objects\n"         \
    "    (record, q), or (record, q, phi) for the BECH runs; an exception it raises stops\n" \
    "    the run and propagates (files written so far stay).\n"                              \
    "  start_step: continue a run from its step `start_step`: step numbers, times\n"         \
    "    (start_step * dt on), cadence, noise and file names go on from there, and the\n"    \
    "    initial state is not recorded again.\n"                                             \
    "  progress: True shows a tqdm progress bar (needs the tqdm package).\n"

namespace kpy {

// on_snapshot: a callable, or None for none.
struct SnapshotCallable {
    Ref fn;
};
bool convert(PyObject* o, const char* name, SnapshotCallable& out);

// seed: an unsigned 64-bit integer, or None for the run's own seeding.
struct OptionalSeed {
    std::optional<std::uint64_t> value;
};
bool convert(PyObject* o, const char* name, OptionalSeed& out);

// A run continued from a step with noise and no seed would draw the noise of
// a fresh run again (the 2D seed is the grid and the step count), so the
// continuation would not be the run it continues: refused with ValueError.
bool continuation_is_exact(std::uint64_t start_step, const OptionalSeed& seed, double noise_amp);

// Calls the Python callable with the record and a new object for each field
// of the snapshot. A raising callable stops the run (the library sees
// false) and its exception stays pending for the binding: failed() says so.
class SnapshotTeller {
public:
    explicit SnapshotTeller(const SnapshotCallable& c) : fn_(c.fn.get()) {}
    bool failed() const { return failed_; }

    // The library callback for Record and State; `fields(state)` gives the
    // state's fields to hand over, each copied into a new object.
    template <class Record, class State, class Fields>
    kestrin::SnapshotCallback<Record, State> callback(Fields fields) {
        if (!fn_) return {};
        return [this, fields](const Record& rec, const State& s) {
            return std::apply([&](const auto&... f) { return tell(rec, f...); }, fields(s));
        };
    }

private:
    template <class Record, class... F>
    bool tell(const Record& rec, const F&... f) {
        Ref args = Ref::steal(PyTuple_New(1 + sizeof...(F)));
        bool ok = static_cast<bool>(args);
        Py_ssize_t i = 0;
        const auto put = [&](PyObject* o) {
            if (!o) ok = false;
            if (ok) PyTuple_SET_ITEM(args.get(), i++, o);
        };
        put(ok ? wrap(rec) : nullptr);
        (put(ok ? wrap(F(f)) : nullptr), ...);
        Ref r = Ref::steal(ok ? PyObject_Call(fn_, args.get(), nullptr) : nullptr);
        failed_ = !r;
        return !failed_;
    }

    PyObject* fn_;
    bool failed_ = false;
};

}  // namespace kpy
