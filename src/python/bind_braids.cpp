// The braid group: defect detection on flat Q arrays, tracking into braid
// words, and their topological entropy.
#include "core/numfmt.hpp"
#include "python/toolkit/args.hpp"
#include "python/braid_docs.hpp"
#include "python/toolkit/members.hpp"
#include "python/toolkit/pickling.hpp"
#include "python/registration.hpp"
#include "topology/braid_entropy.hpp"
#include "topology/braid_word.hpp"
#include "topology/cell_clusters.hpp"
#include "topology/saddle_splay2d.hpp"
#include "topology/winding2d.hpp"

namespace kpy {

// Refused defect series and generator codes are faults in the caller's
// input: ValueError with the library's text.
template <>
struct ErrorTranslator<kestrin::BraidError> {
    // Any BraidError crossing this binding becomes a Python ValueError carrying the library's
    // message unchanged.
    static PyObject* exception_type() { return PyExc_ValueError; }
    static std::string message(const kestrin::BraidError& e) { return e.message; }
};

namespace {

using kestrin::BraidWord;
using kestrin::Defect;
namespace fmt = kestrin::fmt;
namespace docs = braid_docs;

// The detectors read nx * ny entries of each array; a shorter one is refused
// here, in argument order, before any work.
template <class Seq>
bool covers(const char* name, const Seq& s, std::uint64_t nx, std::uint64_t ny) {
    if (kestrin::covers_grid(s.values.size(), nx, ny)) return true;
    // The ValueError is set and false returned, so the caller just returns nullptr; for example:
    // "qxx has 10 entries, fewer than nx*ny (4 x 3)".
    raise(PyExc_ValueError, std::string(name) + " has " + fmt::integer(std::uint64_t{s.values.size()}) +
                                " entries, fewer than nx*ny (" + fmt::integer(nx) + " x " + fmt::integer(ny) + ")");
    return false;
}

PyObject* defect_list(const std::vector<Defect>& defects) {
    // Each defect becomes an (x, y, charge) tuple; the Refs own the three new objects until
    // release() hands them to the tuple, whose SET_ITEM takes the references over.
    return to_list(defects, [](const Defect& d) -> PyObject* {
        Ref x = Ref::steal(PyFloat_FromDouble(d.x)), y = Ref::steal(PyFloat_FromDouble(d.y));
        Ref q = Ref::steal(PyLong_FromLong(d.charge));
        // If any of the three objects failed to be created, nullptr is returned with that Python
        // error set, and the Refs drop whichever objects were made.
        if (!x || !y || !q) return nullptr;
        PyObject* t = PyTuple_New(3);
        if (!t) return nullptr;
        PyTuple_SET_ITEM(t, 0, x.release());
        PyTuple_SET_ITEM(t, 1, y.release());
        PyTuple_SET_ITEM(t, 2, q.release());
        return t;
    });
}

// These signatures drive both parsing and the documentation; parse() fills its outputs in this
// name order, so the variables passed to it must follow the same order.
constexpr auto kDetect = sig("braid_detect_defects", {"qxx", "qxy", "nx", "ny", "threshold", "mask"});
// dual is optional and defaults to False, matching the initial value of the local dual in
// detect_winding.
constexpr auto kWinding = sig("braid_detect_defects_winding", {"qxx", "qxy", "nx", "ny", "mask", opt("dual", "False")});
constexpr auto kWordFromFrames = sig("braid_word_from_frames", {"frames"});
constexpr auto kEntropy = sig("braid_topological_entropy", {"n_strands", "codes"});
constexpr auto kConstruct = sig("BraidWord", {"n_strands", "codes"});
constexpr auto kFromFrames = sig("from_frames", {"frames"});

PyObject* detect(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    FloatSeq qxx, qxy;
    BoolSeq mask;
    std::uint64_t nx, ny;
    double threshold;
    if (!parse(kDetect, a, n, kw, qxx, qxy, nx, ny, threshold, mask)) return nullptr;
    // The checks short-circuit: the first short array is reported, and the later ones are not
    // looked at.
    if (!covers("qxx", qxx, nx, ny) || !covers("qxy", qxy, nx, ny) || !covers("mask", mask, nx, ny)) return nullptr;
    return defect_list(kestrin::detect_defects(qxx.values, qxy.values, nx, ny, threshold, mask.values));
}

PyObject* detect_winding(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    FloatSeq qxx, qxy;
    BoolSeq mask;
    std::uint64_t nx, ny;
    bool dual = false;
    if (!parse(kWinding, a, n, kw, qxx, qxy, nx, ny, mask, dual)) return nullptr;
    if (!covers("qxx", qxx, nx, ny) || !covers("qxy", qxy, nx, ny) || !covers("mask", mask, nx, ny)) return nullptr;
    return defect_list(kestrin::detect_defects_winding_on(qxx.values, qxy.values, nx, ny, mask.values, dual));
}

// The word of a checked series, or nullopt with the refusal raised.
std::optional<BraidWord> word_from_frames(const DefectFrames& frames) {
    // The series is checked before any word is built, so from_frames only ever sees series that
    // passed check_series.
    if (!unwrap_or_raise(kestrin::check_series(frames.series))) return std::nullopt;
    return BraidWord::from_frames(frames.series);
}

PyObject* word_from_frames_py(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    DefectFrames frames;
    if (!parse(kWordFromFrames, a, n, kw, frames)) return nullptr;
    const auto w = word_from_frames(frames);
    if (!w) return nullptr;
    // If converting the strand count fails, codes is set to null as well, so the one check below
    // covers both failures.
    Ref strands = Ref::steal(to_python(w->n_strands()));
    Ref codes = Ref::steal(strands ? to_python(w->codes()) : nullptr);
    if (!codes) return nullptr;
    // PyTuple_Pack takes its own references, and the two Refs drop theirs on return; the result is
    // a plain (n_strands, codes) tuple, not a BraidWord object.
    return PyTuple_Pack(2, strands.get(), codes.get());
}

// The validated word of (n_strands, codes), or nullopt with the error raised.
std::optional<BraidWord> word_from_codes(std::uint64_t n_strands, const Int32Seq& codes) {
    // This is the same check-then-build path that construct, entropy_py and unpickling all go
    // through.
    if (!unwrap_or_raise(kestrin::check_codes(n_strands, codes.values))) return std::nullopt;
    return BraidWord::from_codes(n_strands, codes.values);
}

PyObject* entropy_py(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    std::uint64_t n_strands;
    Int32Seq codes;
    if (!parse(kEntropy, a, n, kw, n_strands, codes)) return nullptr;
    const auto w = word_from_codes(n_strands, codes);
    if (!w) return nullptr;
    // The word is built only for this call and never wrapped as a Python object.
    return to_python(w->topological_entropy());
}

// ---- BraidWord --------------------------------------------------------------

PyObject* construct(PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    std::uint64_t n_strands;
    Int32Seq codes;
    if (!parse(kConstruct, a, n, kw, n_strands, codes)) return nullptr;
    auto w = word_from_codes(n_strands, codes);
    if (!w) return nullptr;
    // The validated word is moved into the new Python object.
    return wrap(std::move(*w));
}

PyObject* from_frames(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    DefectFrames frames;
    if (!parse(kFromFrames, a, n, kw, frames)) return nullptr;
    auto w = word_from_frames(frames);
    if (!w) return nullptr;
    return wrap(std::move(*w));
}

std::string word_str(const BraidWord& w) { return w.to_string(); }

// For example, a three-strand word gives "BraidWord(n_strands=3, " followed by its to_string()
// text and ")".
std::string word_repr(const BraidWord& w) {
    return "BraidWord(n_strands=" + fmt::integer(w.n_strands()) + ", " + w.to_string() + ")";
}

// == and != between two words; anything else is left to the other operand.
PyObject* richcompare(PyObject* self, PyObject* other, int op) {
    // Ordering operators, and operands whose type is not exactly BraidWord (subclasses included),
    // get NotImplemented so that Python can try the other side.
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(other) != TypeOf<BraidWord>::type) Py_RETURN_NOTIMPLEMENTED;
    const bool equal = unwrap<BraidWord>(self) == unwrap<BraidWord>(other);
    // Comparing equality against op == Py_EQ gives the negated answer for !=.
    return PyBool_FromLong(equal == (op == Py_EQ));
}

constexpr MethodSpec word_methods[] = {
    static_method<from_frames>(kFromFrames, docs::kFromFramesDoc),
    nullary<BraidWord, "entropy", &BraidWord::topological_entropy>(
        "Topological entropy: `log` of the dilatation (Burau at `t = -1`)."),
    nullary<BraidWord, "permutation", &BraidWord::permutation>(docs::kPermutationDoc),
    nullary<BraidWord, "exponent_sum", &BraidWord::exponent_sum>(
        "Exponent sum (abelianisation): `+1` per `sigma_i`, `-1` per `sigma_i^-1`."),
    nullary<BraidWord, "fundamental_period", &BraidWord::fundamental_period>(docs::kPeriodDoc),
};

// The all-null entry is the sentinel that ends the table.
PyGetSetDef word_getset[] = {
    ro<BraidWord, &BraidWord::n_strands>("n_strands", "Number of strands `n` (the braid lives in `B_n`)."),
    ro<BraidWord, &BraidWord::codes>("codes", "The signed 1-based generator codes."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr MethodSpec functions[] = {
    function<detect>(kDetect, docs::kDetectDoc),
    function<detect_winding>(kWinding, docs::kWindingDoc),
    function<word_from_frames_py>(kWordFromFrames, docs::kWordFromFramesDoc),
    function<entropy_py>(kEntropy, "Topological entropy of the braid given by `(n_strands, codes)`."),
};

}  // namespace

// The strand count and the signed generator codes; a state whose codes the
// word could not hold is refused like any corrupt state.
template <>
struct Pickle<BraidWord> {
    // The layout is: u64 strand count, u64 code count, then each code widened to i64; load() reads
    // the same fields in the same order.
    static void save(StateWriter& w, const BraidWord& b) {
        const std::vector<std::int32_t> codes = b.codes();
        w.u64(b.n_strands());
        w.u64(codes.size());
        for (std::int32_t c : codes) w.i64(c);
    }
    static std::optional<BraidWord> load(StateReader& r) {
        std::uint64_t n_strands = 0, n = 0;
        if (!r.u64(n_strands) || !r.u64(n)) return std::nullopt;
        std::vector<std::int32_t> codes;
        for (std::uint64_t k = 0; k < n; ++k) {
            std::int64_t c = 0;
            // A truncated stream or a code outside the int32 range refuses the whole state.
            if (!r.i64(c) || c < INT32_MIN || c > INT32_MAX) return std::nullopt;
            codes.push_back(static_cast<std::int32_t>(c));
        }
        // The same validation the constructor applies, so a pickle can never produce a word the
        // constructor would refuse.
        if (!kestrin::check_codes(n_strands, codes)) return std::nullopt;
        return BraidWord::from_codes(n_strands, codes);
    }
};

bool register_braid(PyObject* module) {
    ClassSpec word{
        .name = "BraidWord",
        .doc = "A braid word in the Artin generators (`kestrin.BraidWord`).",
        .methods = word_methods,
        .getset = word_getset,
        .repr = &repr<BraidWord, &word_repr>,
        .str = &repr<BraidWord, &word_str>,
        .len = &length<BraidWord>,
        .richcompare = &richcompare,
        .ctor = constructor<&construct>(kConstruct),
        .pickle = picklable<BraidWord>(),
    };
    // The function table is built on the first registration only and reused on later calls.
    static PyMethodDef* const table = method_table(functions);
    // The module functions are added only after the class has been added successfully.
    return add_class<BraidWord>(module, word) && add_functions(module, table);
}

}  // namespace kpy
