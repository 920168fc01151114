#include "mesh/epitrochoid.hpp"

#include <cmath>
#include <numbers>

namespace kestrin::mesh {

namespace {
constexpr double kTwoPi = 2.0 * std::numbers::pi;
// The cusp count round(k), clamped before converting so no argument can
// overflow it (the Python constructor caps k at 1e6).
std::uint64_t cusp_count(double k) {
    const double c = std::round(k);
    if (!(c > 0.0)) return 0;
    return c > 1e6 ? 1000000u : static_cast<std::uint64_t>(c);
}
}  // namespace

Epitrochoid::Epitrochoid(double q, double d, double r) : q_(q), d_(d), r_(r), k_(2.0 * (q - 1.0)), a_(r / (k_ + 2.0)) {
    if (k_ > 0.0) {
        const std::uint64_t n = cusp_count(k_);
        features_.reserve(n);
        // The cusp directions, midway between the lobes' outer points.
        for (std::uint64_t i = 0; i < n; ++i)
            features_.push_back(static_cast<double>(i) * kTwoPi / k_ + std::numbers::pi / k_);
    }
}

dec::Point2 Epitrochoid::point(double u) const {
    const double m = k_ + 1.0;
    return {a_ * (m * std::cos(u) + d_ * std::cos(m * u)), a_ * (m * std::sin(u) + d_ * std::sin(m * u))};
}

dec::Point2 Epitrochoid::d1(double u) const {
    const double m = k_ + 1.0;
    const double s = a_ * m;
    return {s * (-std::sin(u) - d_ * std::sin(m * u)), s * (std::cos(u) + d_ * std::cos(m * u))};
}

dec::Point2 Epitrochoid::d2(double u) const {
    const double m = k_ + 1.0;
    const double s = a_ * m;
    return {s * (-std::cos(u) - d_ * m * std::cos(m * u)), s * (-std::sin(u) - d_ * m * std::sin(m * u))};
}

double Epitrochoid::period() const { return kTwoPi; }

std::optional<std::uint64_t> Epitrochoid::feature_symmetric() const {
    const std::uint64_t n = k_ > 0.0 ? cusp_count(k_) : 0;
    if (n == 0) return std::nullopt;
    return n;
}

}  // namespace kestrin::mesh
