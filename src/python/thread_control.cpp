// The thread limit of the parallel loop, as the scientific Python ecosystem
// controls thread pools: `threadpoolctl` finds loaded libraries by file name
// and calls two C functions in them. The module exports those two functions
// and, when threadpoolctl is installed, registers a controller for itself, so
// that `threadpool_limits(n)` limits kestrin and `threadpool_info()` lists it.
#include "python/registration.hpp"

#include "core/parallel.hpp"

extern "C" {

// The current limit: threads a parallel loop may use, the caller included.
__attribute__((visibility("default"))) int kestrin_get_num_threads(void) {
    return static_cast<int>(kestrin::parallel_threads());
}

// Sets the limit; a value below 1 goes back to the default.
__attribute__((visibility("default"))) void kestrin_set_num_threads(int threads) {
    kestrin::set_parallel_threads(threads < 1 ? 0 : static_cast<std::size_t>(threads));
}
}

namespace kpy {
namespace {

const char kControllerSource[] = R"(
def register(threadpoolctl, version):
    class KestrinController(threadpoolctl.LibController):
        user_api = "kestrin"
        internal_api = "kestrin"
        filename_prefixes = ("kestrin",)
        check_symbols = ("kestrin_get_num_threads", "kestrin_set_num_threads")

        def get_num_threads(self):
            return self.dynlib.kestrin_get_num_threads()

        def set_num_threads(self, num_threads):
            self.dynlib.kestrin_set_num_threads(int(num_threads))

        def get_version(self):
            return version

    threadpoolctl.register(KestrinController)
)";

}  // namespace

bool register_thread_control() {
    // Once per process: the controller stays registered with threadpoolctl
    // for as long as the process lives.
    static bool registered = false;
    if (registered) return true;
    PyObject* tpc = PyImport_ImportModule("threadpoolctl");
    if (!tpc) {
        // Not installed (or too broken to import): nothing to register with.
        PyErr_Clear();
        return true;
    }
    bool ok = true;
    if (PyObject_HasAttrString(tpc, "register") && PyObject_HasAttrString(tpc, "LibController")) {
        PyObject* globals = PyDict_New();
        PyObject* done = nullptr;
        if (globals && PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) == 0) {
            PyObject* defined = PyRun_String(kControllerSource, Py_file_input, globals, globals);
            if (defined) {
                Py_DECREF(defined);
                PyObject* fn = PyDict_GetItemString(globals, "register");  // borrowed
                if (fn) done = PyObject_CallFunction(fn, "Os", tpc, KESTRIN_VERSION);
            }
        }
        ok = done != nullptr;
        Py_XDECREF(done);
        Py_XDECREF(globals);
    }
    Py_DECREF(tpc);
    // A threadpoolctl that refuses the controller costs its view of the
    // module's threads, not the import.
    if (!ok) PyErr_Clear();
    registered = true;
    return true;
}

}  // namespace kpy
