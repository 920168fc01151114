#pragma once
// Point defects of a 2D nematic by a thresholded saddle-splay density.
#include <cstdint>
#include <span>
#include <vector>

#include "topology/point_defect.hpp"

namespace kestrin::topology {

// With undivided periodic central differences D_x f = f(x+1, y) - f(x-1, y)
// and D_y f = f(x, y+1) - f(x, y-1), every cell whose own mask entry is set
// gets d = D_y Qxx D_x Qxy - D_y Qxy D_x Qxx and is flagged when |d| exceeds
// `threshold` and d is not zero (a NaN d is never flagged). Flagged cells of
// equal sign form 8-connected clusters that never join across the seam; each
// gives (mean x, mean y, charge -sign(d)): the detector reports signs only.
// Records come in storage order of their first cell (x slow, y fast).
// `qxx[x * ny + y]`; arrays shorter than nx * ny are an internal fault.
std::vector<Defect> detect_defects(std::span<const double> qxx, std::span<const double> qxy, std::uint64_t nx,
                                   std::uint64_t ny, double threshold, std::span<const std::uint8_t> mask);

}  // namespace kestrin::topology
