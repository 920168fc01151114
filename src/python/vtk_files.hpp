#pragma once
// The `to_vtk(path)` methods and `curves_to_vtk`: the path argument, the
// error a failed write raises, and the bodies bound by the classes' tables
// (QField3D in bind_fields3d.cpp, ConfinedMesh in bind_mesh.cpp; ConfinedRun
// has its own in bind_confined_run.cpp, beside its record).
#include <string>

#include "core/kerror.hpp"
#include "python/toolkit/args.hpp"

namespace kpy {

// A file path: a str, bytes or os.PathLike, encoded as the os functions
// encode paths (an embedded NUL is their ValueError).
struct FsPath {
    std::string path;
};
bool convert(PyObject* o, const char* name, FsPath& out);

// OSError "cannot write {path}: {reason}" for a write that failed; nullptr.
PyObject* raise_unwritten(const std::string& path, const kestrin::KStatus& st);

inline constexpr auto kToVtkSig = sig("to_vtk", {"path"});

PyObject* q3d_to_vtk(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw);
PyObject* mesh_to_vtk(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw);

inline constexpr const char* kQ3DToVtkDoc =
    "Write the field as VTK XML image data (`.vti`, binary appended, little-endian), which\n"
    "ParaView opens: point arrays `Q` (the full symmetric tensor, 9 components row by row),\n"
    "`S` (as `scalar_order()`) and `director` (unit eigenvector of the largest eigenvalue, its\n"
    "largest component positive). Point (i, j, l) sits at (i, j, l) * dx; the periodic copy of\n"
    "the first plane is not repeated. The file is replaced whole or not at all; OSError when it\n"
    "cannot be written.";
inline constexpr const char* kMeshToVtkDoc =
    "Write the mesh as a VTK XML unstructured grid of triangles (`.vtu`, binary appended,\n"
    "little-endian) in the plane z = 0, with point arrays `wall` (1 on the wall vertices) and\n"
    "`wall_normal` (inward unit normal there, 0 elsewhere). OSError when it cannot be written.";

}  // namespace kpy
