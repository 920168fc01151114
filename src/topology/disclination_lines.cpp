/*
 * Reads disclination lines in one pass: s at every vertex into the workspace, a threshold from the
 * interior peak and the floor, core sites above that threshold, curves chained from them, then the
 * s-tube curvature attached to each curve.
 */
#include "topology/disclination_lines.hpp"

#include <cmath>

#include "topology/disclination_density.hpp"
#include "topology/disclination_sites.hpp"
#include "topology/line_geometry.hpp"

namespace kestrin::topology {

double interior_peak(std::span<const double> s, const Grid3D& g) {
    double peak = 0;
    if (g.empty()) return peak;
    // On nx = 5 the border of two leaves only i = 2 to scan, since i + 2 < 5 stops at i = 3.
    const bool border = g.nx() >= 5 && g.ny() >= 5 && g.nz() >= 5;
    const std::uint64_t b = border ? 2 : 0;
    for (std::uint64_t i = b; i + b < g.nx(); ++i)
        for (std::uint64_t j = b; j + b < g.ny(); ++j)
            for (std::uint64_t l = b; l + b < g.nz(); ++l) {
                const double v = s[g.index(i, j, l)];
                // A NaN v fails the comparison, and peak starts at 0, so negatives never lower it.
                if (v > peak) peak = v;
            }
    return peak;
}

double line_threshold(double fraction, double peak, double floor) {
    const double scaled = fraction * peak;
    // scaled is NaN, for example, when fraction is NaN or is 0 against an infinite peak.
    if (std::isnan(scaled)) return floor;
    if (std::isnan(floor)) return scaled;
    return scaled > floor ? scaled : floor;
}

LineSet disclination_lines_at_fraction(std::span<const double> q, const Grid3D& g, double fraction, double floor,
                                       LineWorkspace& ws) {
    magnitudes_into(q, g, ws.s);
    LineSet out;
    out.threshold = line_threshold(fraction, interior_peak(ws.s, g), floor);
    const std::vector<DisclinationSite> sites = sites_from(q, ws.s, g, out.threshold);
    // An empty site list returns the threshold alone and leaves the chain buffers untouched.
    if (sites.empty()) return out;
    out.curves = assemble(sites, g, ws.chain);
    attach_surface_curvature(out.curves, ws.s, g, out.threshold);
    return out;
}

LineSet disclination_lines_at_fraction(std::span<const double> q, const Grid3D& g, double fraction, double floor) {
    LineWorkspace ws;
    return disclination_lines_at_fraction(q, g, fraction, floor, ws);
}

}  // namespace kestrin::topology
