#include "python/toolkit/methods.hpp"

#include <deque>
#include <string>
#include <vector>

#include "python/toolkit/pytype.hpp"

namespace kpy {
namespace {

// Never destroyed: CPython may still read the docs and tables while the
// process exits, after static destructors of this library have run.
struct TableStore {
    std::deque<std::string> docs;  // a deque keeps each string's address stable
    std::deque<std::vector<PyMethodDef>> tables;
};

TableStore& store() {
    static TableStore* s = new TableStore;
    return *s;
}

}  // namespace

PyMethodDef* method_table(std::span<const MethodSpec> specs) {
    TableStore& s = store();
    std::vector<PyMethodDef> table;
    table.reserve(specs.size() + 1);
    for (const MethodSpec& m : specs) {
        const std::string& doc = s.docs.emplace_back(text_signature(m.sig, m.receiver) + m.doc);
        // METH_FASTCALL | METH_KEYWORDS entries are stored under the generic
        // PyCFunction type; CPython calls them with the fastcall arguments.
        table.push_back(
            {m.sig.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(m.meth)), m.flags, doc.c_str()});
    }
    table.push_back({nullptr, nullptr, 0, nullptr});
    return s.tables.emplace_back(std::move(table)).data();
}

bool add_functions(PyObject* module, PyMethodDef* table) {
    for (PyMethodDef* d = table; d->ml_name; ++d)
        if (!add_function(module, d)) return false;
    return true;
}

}  // namespace kpy
