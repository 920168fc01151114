/*
 * Drives a tqdm bar from C++. open imports tqdm and calls tqdm(total=..., desc=..., unit=...).
 * update_to turns an absolute count into the increment tqdm's update expects, using shown_. close
 * brings the bar to a final count and closes it without losing an exception already pending.
 */
#include "python/toolkit/progress_bar.hpp"

namespace kpy {

bool ProgressBar::open(bool wanted, const char* desc, std::optional<std::uint64_t> total, const char* unit) {
    if (!wanted) return true;
    Ref module = Ref::steal(PyImport_ImportModule("tqdm"));
    if (!module) {
        // Only an ImportError is replaced by the install hint; any other import failure keeps its
        // own exception.
        if (PyErr_ExceptionMatches(PyExc_ImportError)) {
            PyErr_Clear();
            PyErr_SetString(PyExc_ImportError,
                            "progress=True shows a tqdm progress bar, and the tqdm package is not installed "
                            "(pip install tqdm, or install kestrin with its 'progress' extra)");
        }
        return false;
    }
    Ref cls = Ref::steal(PyObject_GetAttrString(module.get(), "tqdm"));
    // Each step runs only if the one before succeeded, so the single check below covers a failure
    // of any of the three.
    Ref args = Ref::steal(cls ? PyTuple_New(0) : nullptr);
    Ref kwargs = Ref::steal(args ? PyDict_New() : nullptr);
    if (!kwargs) return false;
    // With no total, None is passed, which tqdm shows as unknown length.
    Ref total_obj = total ? Ref::steal(PyLong_FromUnsignedLongLong(*total)) : Ref::borrow(Py_None);
    Ref desc_obj = Ref::steal(total_obj ? PyUnicode_FromString(desc) : nullptr);
    Ref unit_obj = Ref::steal(desc_obj ? PyUnicode_FromString(unit) : nullptr);
    if (!unit_obj || PyDict_SetItemString(kwargs.get(), "total", total_obj.get()) < 0 ||
        PyDict_SetItemString(kwargs.get(), "desc", desc_obj.get()) < 0 ||
        PyDict_SetItemString(kwargs.get(), "unit", unit_obj.get()) < 0)
        return false;
    bar_ = Ref::steal(PyObject_Call(cls.get(), args.get(), kwargs.get()));
    shown_ = 0;
    return is_open();
}

bool ProgressBar::update_to(std::uint64_t done) {
    // For example, shown_ 40 and done 100 call update(60); a count at or below shown_ is ignored,
    // so the bar never moves back.
    if (!bar_ || done <= shown_) return true;
    Ref r = Ref::steal(PyObject_CallMethod(bar_.get(), "update", "K", static_cast<unsigned long long>(done - shown_)));
    if (!r) return false;
    shown_ = done;
    return true;
}

void ProgressBar::close(std::optional<std::uint64_t> done) {
    if (!bar_) return;
    // Keep what the call failed with; a bar that fails to close adds nothing
    // to it (and a call that succeeded reports the bar's failure).
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    const bool failing = type != nullptr;
    bool ok = !done || update_to(*done);
    // bar_ is emptied before closing, so a later close or the destructor returns early even if
    // this close raises.
    Ref bar = Ref::steal(bar_.release());
    Ref r = Ref::steal(PyObject_CallMethod(bar.get(), "close", nullptr));
    ok = ok && r;
    if (failing) {
        // While an earlier failure is pending, the bar's own error is dropped in its favour.
        if (!ok) PyErr_Clear();
        PyErr_Restore(type, value, trace);
    }
}

}  // namespace kpy
