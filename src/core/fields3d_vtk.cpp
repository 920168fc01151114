/*
 * Turns a QField3D, and optionally a concentration and a velocity on the same grid, into VTK
 * image-data point arrays and writes them. write_fields_vti starts from q_point_arrays, which
 * expands Q to its full nine components and adds S and the director from director_field. It then
 * appends phi and the velocity after checking their extents and passes every array, reordered by
 * image_order, to write_image_data.
 */
#include "core/fields3d_vtk.hpp"

#include <cmath>
#include <limits>

#include <Eigen/Eigenvalues>

#include "core/internal_fault.hpp"
#include "core/vtk_datasets.hpp"

namespace kestrin::vtk {

std::vector<double> director_field(const QField3D& q) {
    const std::span<const double> v = q.values();
    const std::size_t n = q.grid().vertices();
    // Filled with NaN so that a vertex skipped for a non-finite component keeps NaN in all three
    // slots.
    std::vector<double> out(3 * n, std::numeric_limits<double>::quiet_NaN());
    // One solver is reused for every vertex; compute builds eigenvectors by default, which the
    // director needs.
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig;
    for (std::size_t k = 0; k < n; ++k) {
        const double* e = v.data() + 5 * k;
        bool finite = true;
        for (int c = 0; c < 5; ++c) finite = finite && std::isfinite(e[c]);
        if (!finite) continue;
        Eigen::Matrix3d m;
        m << e[0], e[1], e[2], e[1], e[3], e[4], e[2], e[4], -(e[0] + e[3]);
        eig.compute(m);
        // Eigenvalues come in increasing order: the last column is the director.
        Eigen::Vector3d d = eig.eigenvectors().col(2);
        // Picks the component largest in magnitude, keeping the first on ties since the test is
        // strict, and flips the vector when that component is negative. For example (0.6, -0.8, 0)
        // becomes (-0.6, 0.8, 0), so d and -d, both eigenvectors, give the same output.
        int big = 0;
        for (int c = 1; c < 3; ++c)
            if (std::abs(d[c]) > std::abs(d[big])) big = c;
        if (d[big] < 0) d = -d;
        for (int c = 0; c < 3; ++c) out[3 * k + c] = d[c];
    }
    return out;
}

std::vector<DataArray> q_point_arrays(const QField3D& q) {
    const Grid3D& g = q.grid();
    const std::span<const double> v = q.values();
    const std::size_t n = g.vertices();
    std::vector<double> full(9 * n);
    for (std::size_t k = 0; k < n; ++k) {
        const double* e = v.data() + 5 * k;
        // Rebuilds the symmetric tensor row by row, with the unstored q33 from the trace rule,
        // before image_order reorders it.
        const double q33 = -(e[0] + e[3]);
        const double t[9] = {e[0], e[1], e[2], e[1], e[3], e[4], e[2], e[4], q33};
        for (int c = 0; c < 9; ++c) full[9 * k + c] = t[c];
    }
    std::vector<DataArray> arrays;
    arrays.push_back({"Q", 9, image_order(full, g, 9)});
    arrays.push_back({"S", 1, image_order(q.scalar_order_s(), g, 1)});
    arrays.push_back({"director", 3, image_order(director_field(q), g, 3)});
    return arrays;
}

KStatus write_fields_vti(const std::string& path, const QField3D& q, const ScalarField3D* phi,
                         const VelocityField3D* u) {
    const Grid3D& g = q.grid();
    std::vector<DataArray> arrays = q_point_arrays(q);
    if (phi) {
        // Only extents are compared, so phi may have another spacing; the file records q's.
        require(phi->grid().same_extents(g), "write_fields_vti: phi is not on q's grid");
        arrays.push_back({"phi", 1, image_order(phi->values(), g, 1)});
    }
    if (u) {
        require(u->grid().same_extents(g), "write_fields_vti: the velocity is not on q's grid");
        arrays.push_back({"velocity", 3, image_order(u->values(), g, 3)});
    }
    return write_image_data(path, g, arrays);
}

}  // namespace kestrin::vtk
