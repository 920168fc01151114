#pragma once
// Per-snapshot statistics of the 3D runs and the reduction of disclination
// lines to them.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/fields3d.hpp"
#include "topology/disclination_records.hpp"

namespace kestrin::fd {

// What the statistics keep of one disclination curve.
struct CurveMeasures {
    double length = 0;
    bool is_loop = false;
    double mean_curvature = 0;
    double surface_mean_curvature = 0;
    double surface_gaussian_curvature = 0;
    double mean_cos_beta = 0;
};

// The curves read off one snapshot and the density threshold they were read
// at; `full` holds the whole curves only when the reader was asked to keep
// them (for the snapshot's line file), else it stays empty.
struct LineReading {
    std::vector<CurveMeasures> curves;
    double threshold = 0;
    std::vector<topology::DisclinationCurve> full;
};

// Reads the disclination lines of q at a fraction of the peak density, never
// below the floor. The drivers call it at every snapshot when tracking is on.
using LineReader = std::function<LineReading(const QField3D& q, double fraction, double floor)>;

// The curve part of a record: counts, total length and the length-weighted
// means sum(length value) / sum(length), all 0 when the total length is not
// positive.
struct LineStats {
    double disclination_threshold = 0;
    std::uint64_t n_disclination_lines = 0;
    std::uint64_t n_disclination_loops = 0;
    double total_line_length = 0;
    double mean_line_curvature = 0;
    double mean_surface_mean_curvature = 0;
    double mean_surface_gaussian_curvature = 0;
    double mean_cos_beta = 0;
};

LineStats reduce_lines(std::span<const CurveMeasures> curves, double threshold);

// The dry run's record (its JSON form also carries max_speed and mean_speed).
struct SnapStats3D {
    double time = 0;
    double mean_s = 0;
    double biaxiality_p = 0;
    LineStats lines;
    double max_speed = 0;
    double mean_speed = 0;
};

struct BechStats3D {
    double time = 0;
    double mean_s = 0;
    double biaxiality_p = 0;
    double mean_phi = 0;
    LineStats lines;
};

// The record of q and its curves; with a flow, also the largest speed
// (running maximum from 0, NaN skipped) and the mean speed.
SnapStats3D compute_snap_stats(const QField3D& q, std::span<const CurveMeasures> curves, const VelocityField3D* u,
                               double threshold, double time);

}  // namespace kestrin::fd
