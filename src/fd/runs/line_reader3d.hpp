#pragma once
// The line reader the 3D runs use when tracking is on: the disclination
// curves of Q at the fraction and floor the driver passes, reduced to what
// the statistics keep.
#include "fd/runs/snap_stats3d.hpp"

namespace kestrin::fd {

// A reader that keeps its work buffers (the s array and the vertex-to-site
// map) between calls, so a run reads every snapshot without allocating them
// again. Copies of the reader share the buffers: use one per run. With
// `keep_curves` the readings also carry the whole curves (LineReading::full).
LineReader disclination_line_reader(bool keep_curves = false);

}  // namespace kestrin::fd
