#pragma once
// Disclination lines of a 3D Q field, read at a threshold on the density
// magnitude s taken from the field's own interior peak.
#include <span>
#include <vector>

#include "core/fields3d.hpp"
#include "topology/disclination_chain.hpp"
#include "topology/disclination_records.hpp"

namespace kestrin::topology {

// The largest s (NaN skipped, never below 0) over the vertices at least two
// from every face when each axis has five vertices or more, over all of
// them otherwise.
double interior_peak(std::span<const double> s, const Grid3D& g);

// max(fraction * peak, floor), where a NaN on one side yields the other.
double line_threshold(double fraction, double peak, double floor);

// Buffers a caller reading many fields of one grid keeps between calls.
struct LineWorkspace {
    std::vector<double> s;
    ChainBuffers chain;
};

struct LineSet {
    std::vector<DisclinationCurve> curves;
    double threshold = 0;
};

// The curves of q (five components per vertex on g) at the threshold from
// `fraction` of the interior peak and `floor`, with the curvature of the s
// tube around each; no site gives no curve and the threshold alone.
LineSet disclination_lines_at_fraction(std::span<const double> q, const Grid3D& g, double fraction, double floor,
                                       LineWorkspace& ws);
LineSet disclination_lines_at_fraction(std::span<const double> q, const Grid3D& g, double fraction, double floor);

}  // namespace kestrin::topology
