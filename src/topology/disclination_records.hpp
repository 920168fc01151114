#pragma once
// The records of disclination lines in a 3D field: one core site, one curve
// chained from the sites with its geometry, and the two records a producer
// of reconstructed lines and of events between frames fills.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::topology {

using Vec3 = std::array<double, 3>;

// One core site: the density magnitude s (largest singular value of the
// disclination density tensor D), the line tangent t and rotation vector
// Omega (first right and left singular vectors, flipped together so that
// the largest component of t is positive), cos(beta) = Omega . t (0 when
// s <= 0), the vertex it was found at and its refined position in length
// units.
struct DisclinationSite {
    double s = 0;
    Vec3 tangent{};
    Vec3 omega{};
    double cos_beta = 0;
    std::array<std::uint64_t, 3> cell{};
    Vec3 position{};
};

// One connected line of sites in chain order, with its Frenet geometry per
// site and the curvature of the s tube around it. The geometry arrays have
// one entry per site.
struct DisclinationCurve {
    std::vector<DisclinationSite> sites;
    std::vector<Vec3> tangents;
    std::vector<double> curvatures;
    std::vector<double> torsions;
    double length = 0;
    double mean_cos_beta = 0;
    double mean_curvature = 0;
    double surface_mean_curvature = 0;
    double surface_gaussian_curvature = 0;
    bool is_loop = false;
};

std::string curve_repr(const DisclinationCurve& c);

// Topological character of a reconstructed line.
enum class LineCharge : std::uint8_t { HalfPlus = 0, HalfMinus = 1, Anti = 2 };
inline constexpr std::uint64_t kLineChargeCodes = 3;
std::string_view charge_name(LineCharge c);

// A reconstructed line: ordered vertices with Frenet-Serret geometry.
struct DisclinationLine {
    std::vector<Vec3> vertices;
    std::vector<Vec3> tangents;
    std::vector<double> curvatures;
    std::vector<double> torsions;
    bool is_loop = false;
    LineCharge charge = LineCharge::HalfPlus;

    // Sum of the distances between consecutive vertices; the closing segment
    // of a loop is left out, and fewer than two vertices give 0.
    double length() const;
    // Arithmetic mean of the curvatures, 0 when there are none.
    double mean_curvature() const;
};

std::string line_repr(const DisclinationLine& l);

// A topological event between two consecutive frames.
enum class EventKind : std::uint8_t { Creation = 0, Annihilation = 1, Reconnection = 2 };
inline constexpr std::uint64_t kEventKindCodes = 3;
std::string_view event_kind_name(EventKind k);

struct DisclinationEvent {
    EventKind kind = EventKind::Creation;
    std::uint64_t frame = 0;
    Vec3 position{};
};

std::string event_repr(const DisclinationEvent& e);

}  // namespace kestrin::topology
