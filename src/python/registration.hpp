#pragma once
// One registration function per group of the module, called in order.
#include "python/toolkit/py.hpp"

namespace kpy {

// The 2D group: its classes, then its functions.
bool register_2d(PyObject* module);

// The 3D group: its parameter record, fields, statistics and disclination
// records, then the two run functions and the curves' VTK writer.
bool register_3d(PyObject* module);

// The braid group: BraidWord, then the four defect and braid functions.
bool register_braid(PyObject* module);

// The mesh group: PlaneCurve, ConfinedMesh, then confined_mesh.
bool register_mesh(PyObject* module);

// ConfinedRun, added after the groups.
bool register_confined_run(PyObject* module);

// The controller that lets threadpoolctl see and limit the module's threads,
// when threadpoolctl is installed.
bool register_thread_control();

// Per-file pieces of the 2D group.
bool add_params2d(PyObject* module);
bool add_fields2d(PyObject* module);     // QField2D, ScalarField2D, VelocityField2D
bool add_stats2d(PyObject* module);      // SnapStats, BechStats, DefectInfo
bool add_functions2d(PyObject* module);  // the seven 2D functions

// Per-file pieces of the 3D group.
bool add_params3d(PyObject* module);
bool add_fields3d(PyObject* module);       // QField3D, VelocityField3D, ScalarField3D
bool add_stats3d(PyObject* module);        // SnapStats3D, BechStats3D
bool add_disclinations(PyObject* module);  // DisclinationLine, DisclinationCurve, DisclinationEvent
bool add_runs3d(PyObject* module);         // run_dry_active_nematic_3d, run_bech_3d
bool add_vtk_functions(PyObject* module);  // curves_to_vtk

}  // namespace kpy
