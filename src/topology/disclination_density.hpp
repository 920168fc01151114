#pragma once
// The disclination density tensor of a 3D Q field and its factorisation.
//
// D_{gi} = eps_{gmn} eps_{ikl} d_k Q_{ma} d_l Q_{na}: the rotation vector of
// the director (first index) against the line direction (second index). At
// a line core D is close to rank one, s Omega t^T, with s its largest
// singular value, t the line tangent and Omega the rotation vector, and the
// angle between them tells a wedge (cos beta = +-1) from a twist (0).
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/fields3d.hpp"
#include "topology/disclination_records.hpp"

namespace kestrin::topology {

// Row-major, entry [g][i] at 3g + i.
using Mat3 = std::array<double, 9>;

// D at vertex (i, j, l) from periodic central differences over 2 dx; q33 is
// differenced as -(q11 + q22).
Mat3 density_at(const double* q, const Grid3D& g, std::uint64_t i, std::uint64_t j, std::uint64_t l);

// D at every vertex in storage order, nine values each. A Q array that does
// not hold one five-component value per vertex is an internal fault.
std::vector<double> disclination_density(std::span<const double> q, const Grid3D& g);

// The largest singular value of D (topology/density_formula.hpp). One
// function serves every reader of s (the magnitude array, the threshold's
// peak, the candidate test, the sites and their merge order), so all of
// them see the same bits. NaN when D has a non-finite entry.
double magnitude(const Mat3& d);

struct Decomposition {
    double s = 0;
    Vec3 tangent{};
    Vec3 omega{};
    double cos_beta = 0;
};

// s, the first right (t) and left (Omega) singular vectors, flipped together
// so that the component of t largest in size (the later one on a tie) is
// positive, and cos beta = Omega . t when s > 0, else 0. A D with a
// non-finite entry gives s = NaN, t = Omega = 0 and cos beta = 0 without
// iterating: a singular value iteration on NaN need not stop.
Decomposition decompose(const Mat3& d);
// The same with s = magnitude(d) known already.
Decomposition decompose(const Mat3& d, double s);

// s and cos beta at every vertex; the first reuses `out`'s storage and
// shares the rows among threads (topology/magnitude_rows.hpp).
void magnitudes_into(std::span<const double> q, const Grid3D& g, std::vector<double>& out);
std::vector<double> disclination_magnitude(std::span<const double> q, const Grid3D& g);
std::vector<double> cos_beta_field(std::span<const double> q, const Grid3D& g);

}  // namespace kestrin::topology
