/*
 * Converts the run keywords `on_snapshot` and `seed`, where `None` leaves each unset. Also refuses
 * a noisy continuation that has no seed.
 */
#include "python/run_keywords.hpp"

#include <string>

namespace kpy {

bool convert(PyObject* o, const char* name, SnapshotCallable& out) {
    // The comma operator clears the callable and still reports success.
    if (o == Py_None) return out.fn = Ref(), true;
    if (!PyCallable_Check(o))
        return argument_error(name, PyExc_TypeError,
                              std::string("expected a callable or None, got ") + Py_TYPE(o)->tp_name);
    out.fn = Ref::borrow(o);
    return true;
}

bool convert(PyObject* o, const char* name, OptionalSeed& out) {
    if (o == Py_None) return out.value.reset(), true;
    std::uint64_t v = 0;
    if (!convert(o, name, v)) return false;
    out.value = v;
    return true;
}

bool continuation_is_exact(std::uint64_t start_step, const OptionalSeed& seed, double noise_amp) {
    // Only the combination of `start_step > 0`, no seed and positive noise fails. A NaN
    // `noise_amp` counts as no noise.
    if (start_step == 0 || seed.value || !(noise_amp > 0)) return true;
    PyErr_SetString(PyExc_ValueError,
                    "start_step continues a run with noise only when both runs pass the same seed: without one, "
                    "the continuation would draw the noise of a new run");
    return false;
}

}  // namespace kpy
