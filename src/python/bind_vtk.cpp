// The VTK writers of the 3D field, the confined mesh and lists of
// disclination curves.
#include <vector>

#include "core/fields3d_vtk.hpp"
#include "mesh/mesh_vtk.hpp"
#include "python/registration.hpp"
#include "python/toolkit/members.hpp"
#include "python/vtk_files.hpp"
#include "topology/curves_vtk.hpp"

namespace kpy {

namespace topology = kestrin::topology;

// PyUnicode_FSConverter accepts str, bytes or an os.PathLike, and rejects embedded nulls. It
// yields a new bytes object, which Ref owns, so it is released on return after its bytes are
// copied into out.path.
bool convert(PyObject* o, const char* name, FsPath& out) {
    PyObject* raw = nullptr;
    if (!PyUnicode_FSConverter(o, &raw)) return reraise_with_argument(name);
    Ref bytes = Ref::steal(raw);
    out.path.assign(PyBytes_AS_STRING(raw), static_cast<std::size_t>(PyBytes_GET_SIZE(raw)));
    return true;
}

// The reason is an Io error's message, or the error's display text for any other kind. The path is
// decoded with the file system encoding and the reason with the locale and surrogate escapes. The
// result is OSError "cannot write <path>: <reason>". It always returns nullptr, so callers return
// it directly.
PyObject* raise_unwritten(const std::string& path, const kestrin::KStatus& st) {
    const auto* io = std::get_if<kestrin::Io>(&st.error().variant());
    const std::string reason = io ? io->message : st.error().display();
    Ref p = Ref::steal(PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
    // If decoding the path failed, the reason is not decoded, and the decoding error stays set
    // instead of the OSError.
    Ref r = Ref::steal(p ? PyUnicode_DecodeLocale(reason.c_str(), "surrogateescape") : nullptr);
    if (r) PyErr_Format(PyExc_OSError, "cannot write %U: %U", p.get(), r.get());
    return nullptr;
}

// A method of QField3D: self is unwrapped as the field and written as image data to the parsed
// path.
PyObject* q3d_to_vtk(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    FsPath path;
    if (!parse(kToVtkSig, a, n, kw, path)) return nullptr;
    const kestrin::KStatus st = kestrin::vtk::write_fields_vti(path.path, unwrap<kestrin::QField3D>(self));
    if (!st) return raise_unwritten(path.path, st);
    Py_RETURN_NONE;
}

// The mesh counterpart of q3d_to_vtk: same signature and error path, written as an unstructured
// grid.
PyObject* mesh_to_vtk(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    FsPath path;
    if (!parse(kToVtkSig, a, n, kw, path)) return nullptr;
    const kestrin::KStatus st = kestrin::mesh::write_mesh_vtu(path.path, unwrap<kestrin::mesh::ConfinedMesh2>(self));
    if (!st) return raise_unwritten(path.path, st);
    Py_RETURN_NONE;
}

namespace {

// The curves, read from a tuple of the caller's sequence (an item's
// conversion cannot change what is being read), each of the exact class.
bool read_curves(PyObject* o, std::vector<topology::DisclinationCurve>& out) {
    // snapshot takes a tuple copy of the sequence, so the loop reads a fixed length even if the
    // caller's list changes.
    Ref items = snapshot(o);
    if (!items) return reraise_with_argument("curves");
    const Py_ssize_t n = PyTuple_GET_SIZE(items.get());
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        const topology::DisclinationCurve* c = nullptr;
        // The first item that is not a DisclinationCurve stops the loop with convert's error set.
        // The curves already read stay in out.
        if (!convert(PyTuple_GET_ITEM(items.get(), i), "curves", c)) return false;
        // Each curve is copied, because the tuple holding the Python objects is released when the
        // function returns.
        out.push_back(*c);
    }
    return true;
}

// Two parameters, curves then path, both usable by position or by keyword.
constexpr auto kCurvesToVtk = sig("curves_to_vtk", {"curves", "path"});

// The curves are all read before the file is opened, so a bad item raises without writing
// anything. An empty sequence reaches the writer as an empty vector.
PyObject* curves_to_vtk(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    PyObject* seq = nullptr;
    FsPath path;
    if (!parse(kCurvesToVtk, a, n, kw, seq, path)) return nullptr;
    std::vector<topology::DisclinationCurve> curves;
    if (!read_curves(seq, curves)) return nullptr;
    const kestrin::KStatus st = topology::write_curves_vtp(path.path, curves);
    if (!st) return raise_unwritten(path.path, st);
    Py_RETURN_NONE;
}

constexpr MethodSpec functions[] = {
    function<curves_to_vtk>(
        kCurvesToVtk,
        "Write a list of `DisclinationCurve` (as `QField3D.disclination_curves` returns it) as VTK\n"
        "XML polylines (`.vtp`, binary appended, little-endian), which ParaView opens: one line per\n"
        "curve through its points in order, a loop closed. Point arrays `cos_beta`, `curvature`,\n"
        "`torsion`, `s` and `tangent`; cell arrays `length`, `is_loop`, `mean_cos_beta` and\n"
        "`mean_curvature`. An empty list writes a file without lines. OSError when the file\n"
        "cannot be written."),
};

}  // namespace

// The static method table is built on the first call and reused by later calls.
bool add_vtk_functions(PyObject* module) {
    static PyMethodDef* const table = method_table(functions);
    return add_functions(module, table);
}

}  // namespace kpy
