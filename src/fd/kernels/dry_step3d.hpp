#pragma once
// The fused explicit Euler step of the dry 3D model: with g = dt gamma_r and
// w = g K / dx^2, every vertex of the new field is
//
//   Q' = (1 - 6w - g (a_eff + 2 c Tr Q^2)) Q + w (sum of the six neighbours)
//        + g (-3 b (Q^2 - (Tr Q^2 / 3) I)) + g (field terms at t),
//
// which is Q + dt gamma_r H in one pass: the molecular field is never
// stored. Each vertex is computed from the old field only and written once,
// so any split of the rows over threads gives the same bits. A row is
// updated a vector of vertices at a time on the widest instruction set the
// vector dispatch offers (core/simd/dispatch.hpp), with the same bits on
// every set as the formula above evaluated vertex by vertex on scalars.
#include <cstddef>

#include "core/fields3d.hpp"
#include "core/params3d.hpp"
#include "core/q3d_algebra.hpp"

namespace kestrin::fd {

struct DryCoeffs3D {
    double g = 0, w = 0, a_eff = 0, two_c = 0, beta = 0;
    Q5 field{};  // g times the field terms
    bool field_on = false;
};

// The coefficients of one step at time t on a grid of spacing dx.
DryCoeffs3D dry_coeffs_3d(const ActiveNematicParams3D& p, double dx, double t);

// Writes the rows [row_begin, row_end) of the new field (row r = i*ny + j,
// its nz vertices contiguous) from the old one; `out` must not alias `old`.
void dry_update_rows(const double* old, double* out, const Grid3D& g, const DryCoeffs3D& c, std::size_t row_begin,
                     std::size_t row_end) noexcept;

}  // namespace kestrin::fd
