#pragma once
// The edge data behind the least-squares vertex gradient: for every edge
// (lo, hi) its unit direction t = (p_hi - p_lo) / h and its length h. The
// gradient at v fits a tangent vector g to the slopes of the edges of v,
//   minimise sum_e (g.t_e - s_e)^2,  s_e = (f_hi - f_lo) / h_e,
// whose normal equations are (sum t t^T) g = sum s t; adding N N^T to the
// matrix keeps it invertible and g tangent (the right side has no normal part).
#include <cstddef>

#include <Eigen/Core>

#include "dec/mesh.hpp"
#include "dec/surface_stokes.hpp"

namespace kestrin::dec {

// Edges shorter than this carry no slope.
inline constexpr double kShortestEdge = 1e-30;

struct EdgeSlopes {
    Eigen::Matrix3Xd dir;    // t per edge
    Eigen::VectorXd length;  // h per edge; 0 for an edge too short to use

    static EdgeSlopes build(const Eigen::Matrix3Xd& p, const Mesh& mesh);
};

// The gradient at every vertex into g (3 x n; resized when it is not).
// Each edge adds s t to both of its ends, in edge order.
void gradients_into(const EdgeSlopes& edges, const GradientFrames& frames, const Mesh& mesh,
                    const Eigen::Ref<const Eigen::VectorXd>& f, Eigen::Matrix3Xd& g);

// The gradient at one vertex from its own edges. vertex_edges lists them in
// ascending order, the order gradients_into adds them in, so both give the
// same bits.
Eigen::Vector3d gradient_at(const EdgeSlopes& edges, const GradientFrames& frames, const Mesh& mesh,
                            const Eigen::Ref<const Eigen::VectorXd>& f, std::size_t v);

}  // namespace kestrin::dec
