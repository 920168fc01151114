/*
 * Gathers a confined run's per-vertex fields into flat VTK point-data arrays and passes them, with
 * the run's mesh, to the mesh writer.
 */
#include "confined/run_vtk.hpp"

#include <cmath>
#include <vector>

#include "core/vtk_xml.hpp"
#include "mesh/mesh_vtk.hpp"

namespace kestrin::confined {

KStatus write_run_vtu(const std::string& path, ConfinedRun& run) {
    const std::size_t n = run.n();
    // The run is taken non-const because reading the velocity may first solve the flow from Q.
    const Eigen::Matrix3Xd& u = run.velocity();
    const Eigen::VectorXd& psi = run.stream_function();
    const QField& q = run.q();
    const Eigen::VectorXd s = run.order_parameter(), angle = run.director_angle();
    // The arrays are zero-filled so that unset entries stay 0: the third component of the director
    // and the velocity, and the out-of-plane row and column of Q.
    std::vector<double> tensor(9 * n, 0.0), director(3 * n, 0.0), velocity(3 * n, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        const auto i = static_cast<Eigen::Index>(k);
        double* t = tensor.data() + 9 * k;
        // Q is stored row-major, so entries 0, 1, 3 and 4 form the in-plane block. For q1 = 0.2
        // and q2 = 0.1, the vertex's nine values are 0.2, 0.1, 0, 0.1, -0.2, 0, 0, 0, 0.
        t[0] = q.q1[i], t[1] = q.q2[i], t[3] = q.q2[i], t[4] = -q.q1[i];
        director[3 * k] = std::cos(angle[i]), director[3 * k + 1] = std::sin(angle[i]);
        velocity[3 * k] = u(0, i), velocity[3 * k + 1] = u(1, i);
    }
    std::vector<vtk::DataArray> arrays;
    arrays.push_back({"Q", 9, std::move(tensor)});
    // S and psi are copied out of their Eigen vectors, while the other buffers are moved in.
    arrays.push_back({"S", 1, std::vector<double>(s.data(), s.data() + s.size())});
    arrays.push_back({"director", 3, std::move(director)});
    arrays.push_back({"velocity", 3, std::move(velocity)});
    arrays.push_back({"stream_function", 1, std::vector<double>(psi.data(), psi.data() + psi.size())});
    return mesh::write_mesh_vtu(path, run.mesh(), arrays);
}

}  // namespace kestrin::confined
