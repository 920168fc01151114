/*
 * Reduces one 3D snapshot to a record: reduce_lines folds the disclination curves into counts,
 * total length and length-weighted means, and compute_snap_stats adds the time, Q's mean order and
 * biaxiality and, only when a flow is passed, its largest and mean speed.
 */
#include "fd/runs/snap_stats3d.hpp"

#include <cmath>

namespace kestrin::fd {

LineStats reduce_lines(std::span<const CurveMeasures> curves, double threshold) {
    LineStats s;
    s.disclination_threshold = threshold;
    s.n_disclination_lines = curves.size();
    double wc = 0, wh = 0, wk = 0, wb = 0;
    for (const CurveMeasures& c : curves) {
        if (c.is_loop) ++s.n_disclination_loops;
        s.total_line_length += c.length;
        wc += c.length * c.mean_curvature;
        wh += c.length * c.surface_mean_curvature;
        wk += c.length * c.surface_gaussian_curvature;
        wb += c.length * c.mean_cos_beta;
    }
    // With no curves or zero total length the means stay 0 instead of dividing by zero; lengths 2
    // and 6 with curvatures 1 and 3 give (2 + 18) / 8 = 2.5.
    if (s.total_line_length > 0) {
        const double l = s.total_line_length;
        s.mean_line_curvature = wc / l;
        s.mean_surface_mean_curvature = wh / l;
        s.mean_surface_gaussian_curvature = wk / l;
        s.mean_cos_beta = wb / l;
    }
    return s;
}

SnapStats3D compute_snap_stats(const QField3D& q, std::span<const CurveMeasures> curves, const VelocityField3D* u,
                               double threshold, double time) {
    SnapStats3D r;
    r.time = time;
    const QField3D::OrderMeans m = q.order_means();
    r.mean_s = m.mean_s;
    r.biaxiality_p = m.mean_p;
    r.lines = reduce_lines(curves, threshold);
    if (u) {
        double sum = 0.0;
        const double* v = u->data();
        // The flow is read as three interleaved doubles per vertex, component c of vertex k at 3k
        // + c.
        for (std::size_t k = 0; k < u->len(); ++k) {
            const double s = std::sqrt(v[3 * k] * v[3 * k] + v[3 * k + 1] * v[3 * k + 1] + v[3 * k + 2] * v[3 * k + 2]);
            if (s > r.max_speed) r.max_speed = s;
            sum += s;
        }
        r.mean_speed = sum / static_cast<double>(u->len());
    }
    return r;
}

}  // namespace kestrin::fd
