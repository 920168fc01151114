/*
 * Builds a flat DefectSeries from nested frames and checks a series before tracking. All defects
 * sit in one vector, and ends_ holds one past each frame's last defect, so frame f is the slice
 * from the previous end to its own. check_series finds the first failing rule.
 */
#include "topology/defect_series.hpp"

#include <cmath>

#include "core/internal_fault.hpp"
#include "core/numfmt.hpp"

namespace kestrin::topology {

// Sizes are summed first so both vectors are reserved once; an empty inner frame still gets its
// end through end_frame.
DefectSeries::DefectSeries(const std::vector<std::vector<Defect>>& frames) {
    std::size_t total = 0;
    for (const auto& f : frames) total += f.size();
    reserve(frames.size(), total);
    for (const auto& f : frames) {
        for (const Defect& d : f) push(d);
        end_frame();
    }
}

void DefectSeries::reserve(std::size_t n_frames, std::size_t n_defects) {
    ends_.reserve(n_frames);
    defects_.reserve(n_defects);
}

std::span<const Defect> DefectSeries::frame(std::size_t f) const {
    require(f < ends_.size(), "DefectSeries::frame: frame index out of range");
    // With ends_ = {2, 5}, frame 1 spans defects [2, 5), three entries.
    const std::size_t begin = f == 0 ? 0 : ends_[f - 1];
    return std::span<const Defect>(defects_).subspan(begin, ends_[f] - begin);
}

std::expected<void, BraidError> check_series(const DefectSeries& series) {
    if (series.n_frames() == 0) return std::unexpected(BraidError{"track requires at least one frame"});
    const std::size_t lines = series.frame(0).size();
    // Frames may hold more defects than frame 0; only fewer fails.
    for (std::size_t f = 1; f < series.n_frames(); ++f) {
        const std::size_t n = series.frame(f).size();
        if (n < lines)
            return std::unexpected(BraidError{"frame has " + fmt::integer(std::uint64_t{n}) +
                                              " defects, fewer than the " + fmt::integer(std::uint64_t{lines}) +
                                              " tracked worldlines"});
    }
    // Runs only once every count passes, so a short frame is reported before any non-finite
    // position.
    for (std::size_t f = 0; f < series.n_frames(); ++f) {
        const auto frame = series.frame(f);
        for (std::size_t i = 0; i < frame.size(); ++i)
            if (!std::isfinite(frame[i].x) || !std::isfinite(frame[i].y))
                return std::unexpected(BraidError{"frame " + fmt::integer(std::uint64_t{f}) + " entry " +
                                                  fmt::integer(std::uint64_t{i}) + " has a non-finite position"});
    }
    return {};
}

}  // namespace kestrin::topology
