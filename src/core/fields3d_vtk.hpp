#pragma once
// The fields of a 3D grid as VTK image data (.vti, core/vtk_datasets.hpp):
// the point arrays ParaView shows for a Q field and, where a model has them,
// the concentration and the velocity.
#include <string>
#include <vector>

#include "core/fields3d.hpp"
#include "core/kerror.hpp"
#include "core/vtk_xml.hpp"

namespace kestrin::vtk {

// The director at every vertex (3 values each, the grid's order): the unit
// eigenvector of Q's largest eigenvalue, its sign chosen so that its
// largest component in magnitude (the first of equal ones) is positive; NaN
// at a vertex with a non-finite component. Where the largest eigenvalue is
// degenerate (an isotropic or oblate vertex) any unit vector of its
// eigenspace may come out.
std::vector<double> director_field(const QField3D& q);

// The point arrays of q in image order: "Q" (the full symmetric tensor, nine
// components row by row, q33 = -(q11 + q22)), "S" (QField3D::scalar_order_s)
// and "director".
std::vector<DataArray> q_point_arrays(const QField3D& q);

// The image of q with its arrays, and "phi" and "velocity" when given (on
// q's grid, an internal fault otherwise), spacing dx of q.
KStatus write_fields_vti(const std::string& path, const QField3D& q, const ScalarField3D* phi = nullptr,
                         const VelocityField3D* u = nullptr);

}  // namespace kestrin::vtk
