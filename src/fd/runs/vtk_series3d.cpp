/*
 * Writes each snapshot's VTK files as add is called and keeps a collection entry for each file
 * written, so that finish, called after the last add, can write run.pvd listing them.
 */
#include "fd/runs/vtk_series3d.hpp"

#include <filesystem>

#include "core/fields3d_vtk.hpp"
#include "core/replace_file.hpp"
#include "fd/runs/run_output3d.hpp"
#include "topology/curves_vtk.hpp"

namespace kestrin::fd {

void VtkSeries3D::add(std::uint64_t step, double time, const QField3D& q, const ScalarField3D* phi,
                      const VelocityField3D* u, const std::vector<topology::DisclinationCurve>* curves) {
    const std::string fields = snapshot_path(out_dir_, "fields", step, ".vti");
    // The entry stores only the file name, which is relative to out_dir_, where run.pvd is also
    // written.
    if (!report_write_failure(fields, vtk::write_fields_vti(fields, q, phi, u)))
        entries_.push_back({time, 0, std::filesystem::path(fields).filename().string()});
    // With null curves, no lines file and no part-1 entry are made for this step.
    if (!curves) return;
    const std::string lines = snapshot_path(out_dir_, "lines", step, ".vtp");
    if (!report_write_failure(lines, topology::write_curves_vtp(lines, *curves)))
        entries_.push_back({time, 1, std::filesystem::path(lines).filename().string()});
}

void VtkSeries3D::finish() {
    const std::string path = (std::filesystem::path(out_dir_) / "run.pvd").string();
    const std::string text = vtk::collection_text(entries_);
    // One span covers the whole collection text.
    const std::span<const char> pieces[] = {{text.data(), text.size()}};
    report_write_failure(path, replace_file(path, pieces));
}

}  // namespace kestrin::fd
