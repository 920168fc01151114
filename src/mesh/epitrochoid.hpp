#pragma once
// The regularised epitrochoid with k = 2(q - 1) cusps at outer scale r:
//   r(u) = a ((k+1) cos u + d cos((k+1)u), (k+1) sin u + d sin((k+1)u)),
//   a = r / (k + 2); d = 1 gives true cusps, d -> 0 a circle.
#include <vector>

#include "mesh/plane_curve.hpp"

namespace kestrin::mesh {

class Epitrochoid final : public PlaneCurve {
public:
    // The caller has checked q >= 1 (half-integer, at most 500001),
    // 0 < d <= 1, 0 < r < inf.
    Epitrochoid(double q, double d, double r);

    dec::Point2 point(double u) const override;
    dec::Point2 d1(double u) const override;
    dec::Point2 d2(double u) const override;
    double period() const override;
    std::span<const double> features() const override { return features_; }
    std::optional<std::uint64_t> feature_symmetric() const override;
    dec::Point2 interior() const override { return {0.0, 0.0}; }

    double q() const { return q_; }
    double d() const { return d_; }
    double r() const { return r_; }

private:
    double q_, d_, r_, k_, a_;
    std::vector<double> features_;
};

}  // namespace kestrin::mesh
