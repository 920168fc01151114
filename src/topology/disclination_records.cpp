/*
 * Formats the disclination records as text in a Python-like repr (True and False, keyword fields),
 * names the charge and event enumerators, and gives DisclinationLine its length and mean
 * curvature. Each repr builds its string from fmt's fixed and integer formatters, so the number of
 * decimals is fixed per field.
 */
#include "topology/disclination_records.hpp"

#include <cmath>

#include "core/numfmt.hpp"

namespace kestrin::topology {
namespace {

// "{:+.3}": fixed notation with an explicit sign on every number, a negative
// zero keeping its minus; NaN carries no sign.
std::string signed_fixed(double v, int decimals) {
    const std::string t = fmt::fixed(v, decimals);
    if (std::isnan(v) || std::signbit(v)) return t;
    // 0.5 at three decimals becomes "+0.500".
    return "+" + t;
}

std::string python_bool(bool b) { return b ? "True" : "False"; }

}  // namespace

std::string curve_repr(const DisclinationCurve& c) {
    // Lengths and cos beta take three decimals and curvatures four, e.g. "DisclinationCurve(n=12,
    // length=3.142, is_loop=True, mean_cos_beta=+0.998, line_curvature=0.1250,
    // surface_curvature=0.0000)".
    return "DisclinationCurve(n=" + fmt::integer(std::uint64_t{c.sites.size()}) +
           ", length=" + fmt::fixed(c.length, 3) + ", is_loop=" + python_bool(c.is_loop) +
           ", mean_cos_beta=" + signed_fixed(c.mean_cos_beta, 3) +
           ", line_curvature=" + fmt::fixed(c.mean_curvature, 4) +
           ", surface_curvature=" + fmt::fixed(c.surface_mean_curvature, 4) + ")";
}

std::string_view charge_name(LineCharge c) {
    switch (c) {
        case LineCharge::HalfPlus:
            return "half_plus";
        case LineCharge::HalfMinus:
            return "half_minus";
        case LineCharge::Anti:
            return "anti";
    }
    // A value outside the three enumerators, such as one cast from an out-of-range code, falls
    // through the switch and is named "anti".
    return "anti";
}

double DisclinationLine::length() const {
    double sum = 0;
    // Starting at k = 1 pairs each vertex with the one before it; vertices (0,0,0) and (3,4,0)
    // give 5.
    for (std::size_t k = 1; k < vertices.size(); ++k) {
        const Vec3& a = vertices[k - 1];
        const Vec3& b = vertices[k];
        const double dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
        sum += std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    return sum;
}

double DisclinationLine::mean_curvature() const {
    if (curvatures.empty()) return 0;
    double sum = 0;
    for (double c : curvatures) sum += c;
    return sum / static_cast<double>(curvatures.size());
}

std::string line_repr(const DisclinationLine& l) {
    return "DisclinationLine(n_vertices=" + fmt::integer(std::uint64_t{l.vertices.size()}) +
           ", charge=" + std::string(charge_name(l.charge)) + ", is_loop=" + python_bool(l.is_loop) +
           ", length=" + fmt::fixed(l.length(), 4) + ")";
}

std::string_view event_kind_name(EventKind k) {
    switch (k) {
        case EventKind::Creation:
            return "creation";
        case EventKind::Annihilation:
            return "annihilation";
        case EventKind::Reconnection:
            return "reconnection";
    }
    // A value outside the three enumerators falls through the switch and is named "reconnection".
    return "reconnection";
}

std::string event_repr(const DisclinationEvent& e) {
    // The position prints each of its three coordinates with three decimals, inside brackets
    // separated by ", ".
    return "DisclinationEvent(frame=" + fmt::integer(e.frame) + ", kind=" + std::string(event_kind_name(e.kind)) +
           ", position=[" + fmt::fixed(e.position[0], 3) + ", " + fmt::fixed(e.position[1], 3) + ", " +
           fmt::fixed(e.position[2], 3) + "])";
}

}  // namespace kestrin::topology
