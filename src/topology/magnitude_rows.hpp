#pragma once
// The disclination magnitude s along whole rows of a 3D grid (a row: the nz
// vertices of one (i, j)), a vector of vertices at a time.
#include <cstddef>

#include "core/fields3d.hpp"

namespace kestrin::topology {

// s at every vertex of rows [row_begin, row_end) (row r = i ny + j) of the
// five-component field q, written to out at the vertices' storage indices.
// Each value has the bits of magnitude(density_at(q, g, i, j, l)).
void magnitude_rows(const double* q, const Grid3D& g, double* out, std::size_t row_begin, std::size_t row_end) noexcept;

}  // namespace kestrin::topology
