#pragma once
// Disclination curves as VTK polylines (.vtp, core/vtk_datasets.hpp), one
// line per curve through its sites in chain order, a loop closed.
#include <span>
#include <string>

#include "core/kerror.hpp"
#include "topology/disclination_records.hpp"

namespace kestrin::topology {

// Point data per site: "cos_beta", "curvature", "torsion", "s" and the
// Frenet "tangent"; cell data per curve: "length", "is_loop" (UInt8),
// "mean_cos_beta" and "mean_curvature". No curves make a file with no
// points and no lines.
KStatus write_curves_vtp(const std::string& path, std::span<const DisclinationCurve> curves);

}  // namespace kestrin::topology
