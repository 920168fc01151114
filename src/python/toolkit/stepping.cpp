#include "python/toolkit/stepping.hpp"

namespace kpy {

bool refuse_foreign_thread(PyObject* self, const char* copy_hint) {
    // tp_name is the bare class name (see add_class_impl).
    PyErr_Format(PyExc_RuntimeError,
                 "%s is used from a thread other than the one that created it; step and read it on that thread, or "
                 "give this one its own copy (%s)",
                 Py_TYPE(self)->tp_name, copy_hint);
    return false;
}

}  // namespace kpy
