/*
 * Registers the 3D group's pieces in a fixed order. The first one that fails skips the rest.
 */
#include "python/registration.hpp"

namespace kpy {

bool register_3d(PyObject* module) {
    return add_params3d(module) && add_fields3d(module) && add_stats3d(module) && add_disclinations(module) &&
           add_runs3d(module) && add_vtk_functions(module);
}

}  // namespace kpy
