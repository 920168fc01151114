#pragma once
// The source of the vorticity equation, -curl(div sigma) / eta, from a
// per-vertex stress sigma = s1 (t1 t1^T - t2 t2^T) + s2 (t1 t2^T + t2 t1^T)
// + s3 (t1 t2^T - t2 t1^T) in the vertex frame (t1, t2 = N x t1).
//
// Both derivatives are taken with the piecewise-linear hat functions lambda:
// on a triangle div sigma = sum_v sigma_v grad(lambda_v); the vertex force f
// is the area-weighted mean of the divergence over the triangles of a vertex
// (each triangle weighs a third of its area); on a triangle curl f =
// n_T . sum_v grad(lambda_v) x f_v, and the vertex value is again the
// area-weighted mean. Everything but the stress is fixed by the mesh, so the
// hat gradients, the frames and the weights are computed once.
#include <array>
#include <cstddef>
#include <vector>

#include <Eigen/Core>

#include "dec/mesh.hpp"

namespace kestrin::dec {

class VorticitySource {
public:
    // p: positions (3 x n); normals, t1: the vertex normals and first
    // tangents; dual_areas: the lumped vertex areas (the weight of a vertex
    // in no usable triangle).
    VorticitySource(const Eigen::Matrix3Xd& p, const Mesh& mesh, const Eigen::Matrix3Xd& normals,
                    const Eigen::Matrix3Xd& t1, const Eigen::VectorXd& dual_areas);

    // The source for the stress (s1, s2, s3) into out (resized when its size
    // is not n). Allocates nothing once out has size n.
    void compute(const Eigen::VectorXd& s1, const Eigen::VectorXd& s2, const Eigen::VectorXd& s3, double eta,
                 Eigen::VectorXd& out);

private:
    struct TriangleHat {
        Triangle corners;
        Eigen::Vector3d normal;               // unit n_T
        std::array<Eigen::Vector3d, 3> grad;  // grad(lambda) of each corner
        double weight;                        // a third of the area
    };
    std::vector<TriangleHat> triangles_;  // the triangles that are not degenerate
    // The three stress shapes at each vertex, as 3 x 3 blocks side by side.
    Eigen::Matrix<double, 3, Eigen::Dynamic> shape1_, shape2_, shape3_;
    Eigen::VectorXd weight_;       // the summed triangle weights of each vertex
    Eigen::VectorXd curl_weight_;  // the divisor of the curl sum; 0: use the sum as it stands
    // Work: the vertex stresses (3 x 3 blocks) and forces.
    Eigen::Matrix<double, 3, Eigen::Dynamic> sigma_;
    Eigen::Matrix3Xd force_;
};

}  // namespace kestrin::dec
