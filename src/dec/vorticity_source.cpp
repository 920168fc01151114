#include "dec/vorticity_source.hpp"

#include <Eigen/Geometry>

#include "core/internal_fault.hpp"

namespace kestrin::dec {
namespace {

using Eigen::Index;
using Eigen::Vector3d;

Index idx(std::size_t i) { return static_cast<Index>(i); }

// Triangles with a doubled area below this are left out.
constexpr double kSmallestDoubledArea = 1e-30;
// Weights at or below this do not divide.
constexpr double kSmallestWeight = 1e-30;

}  // namespace

VorticitySource::VorticitySource(const Eigen::Matrix3Xd& p, const Mesh& mesh, const Eigen::Matrix3Xd& normals,
                                 const Eigen::Matrix3Xd& t1, const Eigen::VectorXd& dual_areas) {
    const Index n = p.cols();
    weight_ = Eigen::VectorXd::Zero(n);
    triangles_.reserve(mesh.n_triangles());
    for (const Triangle& t : mesh.triangles) {
        const Vector3d pa = p.col(idx(t[0])), pb = p.col(idx(t[1])), pc = p.col(idx(t[2]));
        const Vector3d c = (pb - pa).cross(pc - pa);
        const double a2 = c.norm();
        if (!(a2 >= kSmallestDoubledArea)) continue;
        TriangleHat h;
        h.corners = t;
        h.normal = c / a2;
        // grad(lambda_v) is the opposite side turned a quarter inwards, over
        // the doubled area.
        h.grad[0] = h.normal.cross(pc - pb) / a2;
        h.grad[1] = h.normal.cross(pa - pc) / a2;
        h.grad[2] = h.normal.cross(pb - pa) / a2;
        h.weight = a2 / 6.0;
        for (std::size_t v : t) weight_[idx(v)] += h.weight;
        triangles_.push_back(h);
    }
    // The force and the curl are averaged with the same weights; a vertex in
    // no usable triangle falls back to its dual area for the curl.
    curl_weight_ = Eigen::VectorXd::Zero(n);
    for (Index v = 0; v < n; ++v) {
        if (weight_[v] > kSmallestWeight)
            curl_weight_[v] = weight_[v];
        else if (dual_areas[v] > kSmallestWeight)
            curl_weight_[v] = dual_areas[v];
    }
    shape1_.resize(3, 3 * n);
    shape2_.resize(3, 3 * n);
    shape3_.resize(3, 3 * n);
    for (Index v = 0; v < n; ++v) {
        const Vector3d a = t1.col(v);
        const Vector3d b = Vector3d(normals.col(v)).cross(a);
        shape1_.middleCols<3>(3 * v) = a * a.transpose() - b * b.transpose();
        shape2_.middleCols<3>(3 * v) = a * b.transpose() + b * a.transpose();
        shape3_.middleCols<3>(3 * v) = a * b.transpose() - b * a.transpose();
    }
    sigma_.resize(3, 3 * n);
    force_.resize(3, n);
}

void VorticitySource::compute(const Eigen::VectorXd& s1, const Eigen::VectorXd& s2, const Eigen::VectorXd& s3,
                              double eta, Eigen::VectorXd& out) {
    const Index n = weight_.size();
    require(s1.size() == n && s2.size() == n && s3.size() == n, "stress: one value per vertex expected");
    for (Index v = 0; v < n; ++v)
        sigma_.middleCols<3>(3 * v) = s1[v] * shape1_.middleCols<3>(3 * v) + s2[v] * shape2_.middleCols<3>(3 * v) +
                                      s3[v] * shape3_.middleCols<3>(3 * v);
    // Vertex force: the weighted mean of div sigma over the triangles.
    force_.setZero();
    for (const TriangleHat& h : triangles_) {
        Vector3d div = Vector3d::Zero();
        for (int k = 0; k < 3; ++k) div += sigma_.middleCols<3>(3 * idx(h.corners[k])) * h.grad[k];
        const Vector3d share = h.weight * div;
        for (std::size_t v : h.corners) force_.col(idx(v)) += share;
    }
    for (Index v = 0; v < n; ++v)
        if (weight_[v] > kSmallestWeight) force_.col(v) /= weight_[v];
    // The curl of the force, averaged the same way, over -eta.
    if (out.size() != n) out.resize(n);
    out.setZero();
    for (const TriangleHat& h : triangles_) {
        Vector3d curl = Vector3d::Zero();
        for (int k = 0; k < 3; ++k) curl += h.grad[k].cross(Vector3d(force_.col(idx(h.corners[k]))));
        const double share = h.weight * h.normal.dot(curl);
        for (std::size_t v : h.corners) out[idx(v)] += share;
    }
    for (Index v = 0; v < n; ++v)
        if (curl_weight_[v] != 0.0) out[v] /= curl_weight_[v] * -eta;
}

}  // namespace kestrin::dec
