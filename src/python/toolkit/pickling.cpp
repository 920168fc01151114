/*
 * Encodes record state as a header of 64-bit words plus raw float64 arrays, and rebuilds records
 * from it through a module-level reconstructor. reduce_state pairs a writer's output with the
 * object's type and the reconstructor its module publishes. reconstruct finds the loader that
 * register_pickled_type stored for that type, borrows the header and array buffers, and runs the
 * loader over a StateReader. A type must be registered before its pickles can be loaded.
 */
#include "python/toolkit/pickling.hpp"

#include <bit>
#include <utility>

#include "python/toolkit/args.hpp"

namespace kpy {

// The state is the machine's own bytes; the module is built for
// little-endian x86-64 only, so a pickle reads back on any such machine.
static_assert(std::endian::native == std::endian::little);

void StateWriter::u64(std::uint64_t v) {
    char b[sizeof v];
    std::memcpy(b, &v, sizeof v);
    header_.append(b, sizeof v);
}

bool StateReader::u64(std::uint64_t& v) {
    // Comparing the remaining length rather than pos_ + 8 cannot overflow; pos_ never passes the
    // header's size because it only advances after this check.
    if (header_.size() - pos_ < sizeof v) return false;
    std::memcpy(&v, header_.data() + pos_, sizeof v);
    pos_ += sizeof v;
    return true;
}

bool StateReader::i64(std::int64_t& v) {
    std::uint64_t u;
    if (!u64(u)) return false;
    // The two's-complement pattern is read back as is, so the word 0xFFFFFFFFFFFFFFFF becomes -1.
    v = static_cast<std::int64_t>(u);
    return true;
}

bool StateReader::f64(double& v) {
    std::uint64_t bits;
    if (!u64(bits)) return false;
    // The raw bit pattern is copied, not converted, so NaN payloads and signed zeros come back
    // unchanged.
    std::memcpy(&v, &bits, sizeof v);
    return true;
}

bool StateReader::flag(bool& v) {
    std::uint64_t u;
    // Only the words 0 and 1 are accepted; a 2 marks the state as malformed.
    if (!u64(u) || u > 1) return false;
    v = u == 1;
    return true;
}

bool StateReader::array(std::vector<double>& out, std::optional<std::uint64_t> expected) {
    if (next_array_ == arrays_.size()) return false;
    const std::span<const std::byte> b = arrays_[next_array_++];
    // A byte length must be a whole number of doubles: 96 bytes gives 12 values, 100 bytes is
    // refused.
    if (b.size() % sizeof(double) != 0) return false;
    const std::size_t n = b.size() / sizeof(double);
    if (expected && *expected != n) return false;
    out.resize(n);
    // Skipping the copy for an empty array avoids passing a possibly null data pointer to memcpy.
    if (n > 0) std::memcpy(out.data(), b.data(), b.size());
    return true;
}

namespace {

// Shared by the parser's signature, the function table and the attribute lookup in
// reconstructor_of, so the three names always match.
constexpr const char* kReconstructName = "__reconstruct__";

constexpr auto kReduceEx = sig("__reduce_ex__", {"protocol"});
constexpr auto kReduce = sig("__reduce__");
constexpr auto kCopy = sig("__copy__");
constexpr auto kDeepcopy = sig("__deepcopy__", {"memo"});
constexpr auto kReconstruct = sig(kReconstructName, {"cls", "state", "arrays"});

// Any Python object, borrowed for the call.
struct AnyObject {
    PyObject* o = nullptr;
};

// Accepts any object unchecked and takes no reference; the object stays valid only for the call.
bool convert(PyObject* o, const char*, AnyObject& out) {
    out.o = o;
    return true;
}

using Loader = PyObject* (*)(StateReader&);

std::vector<std::pair<PyTypeObject*, Loader>>& registry() {
    // Never destroyed, like the type objects it points to.
    static auto* r = new std::vector<std::pair<PyTypeObject*, Loader>>;
    return *r;
}

// A contiguous view of a buffer-protocol object, released on destruction.
class BufferView {
public:
    BufferView() = default;
    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;
    ~BufferView() {
        if (held_) PyBuffer_Release(&view_);
    }
    bool acquire(PyObject* o, const char* what) {
        // A C-contiguous request makes bytes() a single flat range over the whole buffer.
        if (PyObject_GetBuffer(o, &view_, PyBUF_C_CONTIGUOUS) < 0) {
            argument_error(what, PyExc_TypeError, "");
            return false;
        }
        held_ = true;
        return true;
    }
    std::span<const std::byte> bytes() const {
        return {static_cast<const std::byte*>(view_.buf), static_cast<std::size_t>(view_.len)};
    }

private:
    Py_buffer view_{};
    bool held_ = false;
};

PyObject* reconstruct(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    AnyObject cls, state, arrays;
    if (!parse(kReconstruct, a, n, kw, cls, state, arrays)) return nullptr;
    Loader load = nullptr;
    // Types are matched by identity, so a subclass of a registered type finds no loader.
    for (const auto& [type, loader] : registry())
        if (reinterpret_cast<PyObject*>(type) == cls.o) load = loader;
    if (!load) return raise(PyExc_TypeError, "argument 'cls': not a picklable class of this module");
    if (!PyTuple_Check(arrays.o)) return raise(PyExc_TypeError, "argument 'arrays': expected a tuple");
    BufferView header;
    if (!header.acquire(state.o, "state")) return nullptr;
    const Py_ssize_t n_arrays = PyTuple_GET_SIZE(arrays.o);
    // The views are sized up front because they cannot be copied; each span below points into a
    // buffer its view keeps held until this function returns.
    std::vector<BufferView> views(static_cast<std::size_t>(n_arrays));
    std::vector<std::span<const std::byte>> spans;
    for (Py_ssize_t i = 0; i < n_arrays; ++i) {
        // If one acquisition fails, the views already acquired are released by their destructors.
        if (!views[static_cast<std::size_t>(i)].acquire(PyTuple_GET_ITEM(arrays.o, i), "arrays")) return nullptr;
        spans.push_back(views[static_cast<std::size_t>(i)].bytes());
    }
    const std::span<const std::byte> h = header.bytes();
    StateReader reader(std::string_view(reinterpret_cast<const char*>(h.data()), h.size()), std::move(spans));
    PyObject* out = load(reader);
    // A loader signals a bad state with nullptr and no exception; an exception already pending,
    // such as from wrapping the object, is passed through unchanged.
    if (!out && !PyErr_Occurred())
        return raise(PyExc_ValueError,
                     std::string("corrupt pickled state of ") + reinterpret_cast<PyTypeObject*>(cls.o)->tp_name);
    return out;
}

constexpr MethodSpec kReconstructSpec[] = {
    function<reconstruct>(kReconstruct,
                          "Rebuild an object of this module from its pickled state (used by pickle; private)."),
};

// The reconstructor as the module that defines `type` publishes it, looked
// up at each call so that a re-imported module pickles with its own.
PyObject* reconstructor_of(PyObject* self) {
    // Resolving the module from the type's __module__ means a reimported module supplies its own
    // reconstructor.
    Ref module_name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), "__module__"));
    if (!module_name) return nullptr;
    Ref module = Ref::steal(PyImport_Import(module_name.get()));
    if (!module) return nullptr;
    return PyObject_GetAttrString(module.get(), kReconstructName);
}

}  // namespace

PyObject* reduce_state(PyObject* self, const StateWriter& w, int protocol) {
    Ref fn = Ref::steal(reconstructor_of(self));
    if (!fn) return nullptr;
    Ref header = Ref::steal(PyBytes_FromStringAndSize(w.header().data(), static_cast<Py_ssize_t>(w.header().size())));
    Ref arrays = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(w.arrays().size())));
    if (!header || !arrays) return nullptr;
    Py_ssize_t i = 0;
    for (std::span<const double> a : w.arrays()) {
        Ref raw = Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(a.data()),
                                                       static_cast<Py_ssize_t>(a.size_bytes())));
        if (!raw) return nullptr;
        // Protocol 5 may carry a PickleBuffer out of band, without copying it
        // into the pickle stream.
        if (protocol >= 5) raw = Ref::steal(PyPickleBuffer_FromObject(raw.get()));
        if (!raw) return nullptr;
        // PyTuple_SET_ITEM steals the reference, so it is released from the Ref.
        PyTuple_SET_ITEM(arrays.get(), i++, raw.release());
    }
    // The O format adds a reference to each object, so the Refs may drop theirs. pickle later
    // calls fn(type, header, arrays), matching the cls, state and arrays parameters of
    // reconstruct.
    return Py_BuildValue("(O(OOO))", fn.get(), reinterpret_cast<PyObject*>(Py_TYPE(self)), header.get(), arrays.get());
}

bool parse_protocol(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, int& protocol) {
    std::uint64_t p = 0;
    if (!parse(kReduceEx, args, nargs, kwnames, p)) return false;
    // Protocols above 5 are treated as 5, the highest one this code handles, so a requested 6
    // becomes 5.
    protocol = p > 5 ? 5 : static_cast<int>(p);
    return true;
}

bool parse_copy(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return parse(kCopy, args, nargs, kwnames);
}

bool parse_deepcopy(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The memo is parsed and ignored, because the copy is made from the record itself.
    AnyObject memo;
    return parse(kDeepcopy, args, nargs, kwnames, memo);
}

std::vector<MethodSpec> pickle_methods(const PickleSpec& methods) {
    const int flags = METH_FASTCALL | METH_KEYWORDS;
    return {
        {methods.reduce_ex, flags, kReduceEx.view(), Receiver::self,
         "The object's state for pickle: a private reconstructor and its arguments."},
        {methods.reduce, flags, kReduce.view(), Receiver::self,
         "The object's state for pickle: a private reconstructor and its arguments."},
        {methods.copy, flags, kCopy.view(), Receiver::self, "An independent copy, identical bit for bit."},
        {methods.deepcopy, flags, kDeepcopy.view(), Receiver::self, "An independent copy, identical bit for bit."},
    };
}

void register_pickled_type(PyTypeObject* type, const PickleSpec& methods) {
    for (const auto& entry : registry())
        if (entry.first == type) return;
    registry().emplace_back(type, methods.load);
}

bool add_reconstructor(PyObject* module) {
    // The table is built on the first call and reused by every later call.
    static PyMethodDef* const table = method_table(kReconstructSpec);
    return add_functions(module, table);
}

}  // namespace kpy
