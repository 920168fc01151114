#pragma once
// A closed wall curve r(u), u periodic in [0, period). Implementations give
// the position, two derivatives and the sharp features; the geometry built on
// them (speed, tangent, normal, curvature radius, cusp edge step) is defined
// once here. Curves are immutable and shared between the Python object, the
// meshes built from them and runs on those meshes.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "dec/point2.hpp"

namespace kestrin::mesh {

class PlaneCurve {
public:
    virtual ~PlaneCurve() = default;

    virtual dec::Point2 point(double u) const = 0;
    virtual dec::Point2 d1(double u) const = 0;
    virtual dec::Point2 d2(double u) const = 0;
    virtual double period() const = 0;
    // Parameters of corners and cusps, ascending.
    virtual std::span<const double> features() const = 0;
    // k when the features are k rotational copies of one another.
    virtual std::optional<std::uint64_t> feature_symmetric() const = 0;
    // A point inside the curve.
    virtual dec::Point2 interior() const = 0;

    double speed(double u) const;
    dec::Point2 tangent(double u) const;
    virtual dec::Point2 inward_normal(double u) const;
    // |r'|^3 / |r' x r''|, +inf where straight.
    double curvature_radius(double u) const;
    // The parameter step from the first feature whose chord equals `edge`.
    double feature_edge_param(double edge) const;
};

// The shared handle: its count is atomic, so a mesh built on another thread
// can keep the curve alive.
using CurveHandle = std::shared_ptr<const PlaneCurve>;

}  // namespace kestrin::mesh
