#include "python/toolkit/pytype.hpp"

#include "python/toolkit/pickling.hpp"

#include <cstring>
#include <string>
#include <vector>

namespace kpy {

bool add_class_impl(PyObject* module, const ClassSpec& desc, std::size_t basicsize, destructor dealloc,
                    PyTypeObject*& cache) {
    if (!cache) {
        // PyType_FromSpec copies the docstring; the method table it keeps.
        // A class without a docstring (doc nullptr) gets no tp_doc slot.
        const std::string body = desc.doc ? desc.doc : "";
        const std::string doc = desc.ctor.sig.name ? text_signature(desc.ctor.sig, Receiver::none) + body : body;
        std::vector<PyType_Slot> slots;
        slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
        if (desc.doc || desc.ctor.sig.name) slots.push_back({Py_tp_doc, const_cast<char*>(doc.c_str())});
        std::vector<MethodSpec> methods(desc.methods.begin(), desc.methods.end());
        if (desc.pickle) {
            const std::vector<MethodSpec> dunders = pickle_methods(*desc.pickle);
            methods.insert(methods.end(), dunders.begin(), dunders.end());
        }
        if (!methods.empty()) slots.push_back({Py_tp_methods, method_table(methods)});
        if (desc.getset) slots.push_back({Py_tp_getset, desc.getset});
        if (desc.repr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(desc.repr)});
        if (desc.str) slots.push_back({Py_tp_str, reinterpret_cast<void*>(desc.str)});
        if (desc.len) slots.push_back({Py_sq_length, reinterpret_cast<void*>(desc.len)});
        if (desc.richcompare) slots.push_back({Py_tp_richcompare, reinterpret_cast<void*>(desc.richcompare)});
        if (desc.ctor.tuple) slots.push_back({Py_tp_new, reinterpret_cast<void*>(desc.ctor.tuple)});
        slots.push_back({0, nullptr});

        unsigned int flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
        if (!desc.ctor.tuple) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
        // Created under the dotted name so that __module__ is the module's (a bare
        // name would leave it "builtins", breaking introspection and pickling);
        // the type's own name is then the bare class name, which points into
        // the same stored string, so messages and reprs show "QField2D".
        const char* module_name = PyModule_GetName(module);
        if (!module_name) return false;
        const std::string dotted = std::string(module_name) + "." + desc.name;
        PyType_Spec ts{dotted.c_str(), static_cast<int>(basicsize), 0, flags, slots.data()};
        PyObject* t = PyType_FromSpec(&ts);
        if (!t) return false;
        auto* tp = reinterpret_cast<PyTypeObject*>(t);
        tp->tp_name = std::strrchr(tp->tp_name, '.') + 1;
        // Calling the class goes through the fast path with keywords.
        if (desc.ctor.vectorcall) tp->tp_vectorcall = desc.ctor.vectorcall;
        PyType_Modified(tp);
        cache = tp;
        if (desc.pickle) register_pickled_type(tp, *desc.pickle);
    }
    return PyModule_AddObjectRef(module, desc.name, reinterpret_cast<PyObject*>(cache)) == 0;
}

PyObject* add_function(PyObject* module, PyMethodDef* def) {
    Ref name = Ref::steal(PyModule_GetNameObject(module));
    if (!name) return nullptr;
    Ref f = Ref::steal(PyCFunction_NewEx(def, nullptr, name.get()));
    if (!f) return nullptr;
    if (PyModule_AddObjectRef(module, def->ml_name, f.get()) < 0) return nullptr;
    return f.get();
}

}  // namespace kpy
