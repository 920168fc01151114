/*
 * Builds the 3D line reader: a lambda holding one shared LineWorkspace that finds Q's disclination
 * curves at a fraction and floor and copies each curve's measures into a LineReading.
 */
#include "fd/runs/line_reader3d.hpp"

#include <memory>

#include "topology/disclination_lines.hpp"

namespace kestrin::fd {

LineReader disclination_line_reader(bool keep_curves) {
    auto ws = std::make_shared<topology::LineWorkspace>();
    return [ws, keep_curves](const QField3D& q, double fraction, double floor) {
        topology::LineSet set = topology::disclination_lines_at_fraction(q.values(), q.grid(), fraction, floor, *ws);
        LineReading r;
        r.threshold = set.threshold;
        r.curves.reserve(set.curves.size());
        for (const topology::DisclinationCurve& c : set.curves)
            r.curves.push_back({c.length, c.is_loop, c.mean_curvature, c.surface_mean_curvature,
                                c.surface_gaussian_curvature, c.mean_cos_beta});
        // Moved only after the loop above has copied every curve's measures, since a moved-from
        // set.curves may be left empty.
        if (keep_curves) r.full = std::move(set.curves);
        return r;
    };
}

}  // namespace kestrin::fd
