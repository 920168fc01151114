/*
 * Seeds one worldline per frame-0 defect, then, frame by frame, lets each worldline in turn claim
 * the nearest defect not yet claimed in that frame; the per-frame used flags are the only state
 * shared between worldlines.
 */
#include "topology/track.hpp"

#include <string>

#include "core/internal_fault.hpp"
#include "core/numfmt.hpp"

namespace kestrin::topology {

std::vector<Worldline> track(const DefectSeries& series) {
    require(series.n_frames() > 0, "track requires at least one frame");
    const auto first = series.frame(0);
    std::vector<Worldline> lines(first.size());
    for (std::size_t w = 0; w < lines.size(); ++w) {
        lines[w].positions.reserve(series.n_frames());
        lines[w].positions.push_back({first[w].x, first[w].y});
        lines[w].charge = first[w].charge;
    }
    std::vector<std::uint8_t> used;
    for (std::size_t f = 1; f < series.n_frames(); ++f) {
        const auto frame = series.frame(f);
        // This guarantees each worldline still finds an unused defect, so best is a real index
        // when it is marked; with three worldlines and three defects the last worldline takes the
        // one left.
        if (frame.size() < lines.size())
            throw InternalFault("frame has " + fmt::integer(std::uint64_t{frame.size()}) + " defects, fewer than the " +
                                fmt::integer(std::uint64_t{lines.size()}) + " tracked worldlines");
        // Claims are cleared for every frame, so a defect is matched at most once per frame.
        used.assign(frame.size(), 0);
        for (Worldline& line : lines) {
            const auto [lx, ly] = line.positions.back();
            std::size_t best = frame.size();
            double best_d2 = 0.0;
            for (std::size_t i = 0; i < frame.size(); ++i) {
                if (used[i]) continue;
                const double dx = frame[i].x - lx, dy = frame[i].y - ly;
                const double d2 = dx * dx + dy * dy;
                // best == frame.size() marks that no candidate has been seen yet, so the first
                // unused defect is always taken.
                if (best == frame.size() || d2 < best_d2) {
                    best = i;
                    best_d2 = d2;
                }
            }
            used[best] = 1;
            line.positions.push_back({frame[best].x, frame[best].y});
        }
    }
    return lines;
}

}  // namespace kestrin::topology
