#include "python/toolkit/borrow.hpp"

namespace kpy {

bool refuse_busy(PyObject* o) {
    // tp_name is the bare class name (see add_class_impl).
    PyErr_Format(PyExc_RuntimeError, "%s is in use by another thread", Py_TYPE(o)->tp_name);
    return false;
}

}  // namespace kpy
