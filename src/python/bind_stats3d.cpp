// Read-only statistics records of the 3D runs.
#include "fd/runs/snap_stats3d_table.hpp"
#include "python/toolkit/records.hpp"
#include "python/registration.hpp"

namespace kpy {

// Registers both 3D statistics records. The && chain skips the second once the first fails, and
// returns false.
bool add_stats3d(PyObject* module) {
    return add_record<kestrin::SnapStats3D>(
               module, "Per-snapshot statistics for the dry active nematic run (run_dry_active_nematic_3d).") &&
           add_record<kestrin::BechStats3D>(module, "Per-snapshot statistics for the full BECH run (run_bech_3d).");
}

}  // namespace kpy
