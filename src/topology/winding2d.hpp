#pragma once
// Point defects of a 2D nematic by the director's winding round plaquettes.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "topology/point_defect.hpp"

namespace kestrin::topology {

// Winding of the director round one plaquette whose corners, walked counter-
// clockwise, carry (qxx[i], qxy[i]): theta_i = atan2(qxy, qxx) / 2; each
// step theta_{i+1} - theta_i (closing back to corner 0) is wrapped into
// (-pi/2, pi/2] by subtracting pi while above pi/2 and adding pi while at or
// below -pi/2; the four steps are summed in walk order and the sum over pi is
// rounded half away from zero and clamped to [-128, 127]. A NaN corner makes
// the sum NaN, which reads 0 like a plaquette outside the mask.
std::int8_t plaquette_winding(const std::array<double, 4>& qxx, const std::array<double, 4>& qxy);

// Defects of an nx by ny field (`qxx[x * ny + y]`, x the slow index) from the
// winding of every plaquette (x..x+1, y..y+1) with 0 <= x <= nx-2 and
// 0 <= y <= ny-2 whose four corners are inside the mask; the last row and
// column, which would close across the periodic seam, are not read. Non-zero
// plaquettes of equal sign form 8-connected clusters (no wrap); each gives
// (mean of x + 1/2, mean of y + 1/2, summed charge clamped to [-128, 127]),
// in storage order of the cluster's first plaquette.
//
// `dual` reads the contours round the grid nodes instead: the components are
// first averaged over each 2 by 2 block, 0.25 * (((f(x, y) + f(x+1, y)) +
// f(x, y+1)) + f(x+1, y+1)), onto an (nx-1) by (ny-1) grid whose cells are
// inside when all four of their nodes are, and positions shift by 1/2 so
// that they name the node enclosed. Grids below 2 by 2 give no defects.
// Arrays shorter than nx * ny are an internal fault.
std::vector<Defect> detect_defects_winding_on(std::span<const double> qxx, std::span<const double> qxy,
                                              std::uint64_t nx, std::uint64_t ny, std::span<const std::uint8_t> mask,
                                              bool dual);

}  // namespace kestrin::topology
