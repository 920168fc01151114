#pragma once
// A wall given as a closed table of points: the periodic cubic spline through
// them, parametrised by the sample index (period n, point(k) = row k).
#include <optional>
#include <span>
#include <vector>

#include "mesh/plane_curve.hpp"

namespace kestrin::mesh {

class PolyCurve final : public PlaneCurve {
public:
    // nullopt for fewer than 3 points, a non-finite coordinate, or an area
    // (or its moments) that is zero or overflows. Non-finite features are
    // dropped, the rest sorted.
    static std::optional<PolyCurve> make(std::span<const dec::Point2> points, std::span<const double> features);
    // make() with the features read off the curvature at fraction 0.25.
    static std::optional<PolyCurve> make_auto(std::span<const dec::Point2> points);

    // Knots whose radius of curvature is below `fraction` of the
    // circle-equivalent radius, one per run at its tightest.
    std::vector<double> detect_features(double fraction) const;

    dec::Point2 point(double u) const override;
    dec::Point2 d1(double u) const override;
    dec::Point2 d2(double u) const override;
    double period() const override { return static_cast<double>(xs_.size()); }
    std::span<const double> features() const override { return features_; }
    std::optional<std::uint64_t> feature_symmetric() const override { return std::nullopt; }
    dec::Point2 interior() const override { return interior_; }
    // Fixed by the winding of the table, which is known exactly.
    dec::Point2 inward_normal(double u) const override;

    std::size_t size() const { return xs_.size(); }
    // The table as given (make() rebuilds the same curve from it and the features).
    std::vector<dec::Point2> points() const {
        std::vector<dec::Point2> p(xs_.size());
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = {xs_[i], ys_[i]};
        return p;
    }
    bool ccw() const { return ccw_; }

private:
    struct Span {
        std::size_t i, j;
        double t;
    };
    Span locate(double u) const;

    std::vector<double> xs_, ys_, mx_, my_, features_;
    dec::Point2 interior_;
    bool ccw_ = true;
};

}  // namespace kestrin::mesh
