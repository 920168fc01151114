#pragma once
// The VTK files of a 3D run asked for them: each snapshot's fields as image
// data "fields_{step}.vti" (Q, S and the director, with phi and the velocity
// where the model has them; core/fields3d_vtk.hpp), with tracking on its
// disclination curves as polylines "lines_{step}.vtp"
// (topology/curves_vtk.hpp), and at the end one collection "run.pvd" that
// lists them by time (the fields as part 0, the lines as part 1), which
// ParaView opens as one time series. The step is written as for the .npy
// files (six digits at least). A file that cannot be written costs the
// run's warning line on stderr (run_output3d.hpp) and the run goes on; the
// collection lists only the files that were written.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/fields3d.hpp"
#include "core/vtk_xml.hpp"
#include "topology/disclination_records.hpp"

namespace kestrin::fd {

class VtkSeries3D {
public:
    explicit VtkSeries3D(std::string out_dir) : out_dir_(std::move(out_dir)) {}

    // The files of the snapshot of step `step` at `time`; `phi` and `u` may
    // be null, and `curves` is null when tracking is off (an empty span is
    // a snapshot without lines and still gets its file).
    void add(std::uint64_t step, double time, const QField3D& q, const ScalarField3D* phi, const VelocityField3D* u,
             const std::vector<topology::DisclinationCurve>* curves);
    // Writes "run.pvd".
    void finish();

private:
    std::string out_dir_;
    std::vector<vtk::CollectionEntry> entries_;
};

}  // namespace kestrin::fd
