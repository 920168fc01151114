#pragma once
// A time series of defect frames, stored flat so that a long series costs
// two allocations however many frames it has.
#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "topology/braid_error.hpp"
#include "topology/point_defect.hpp"

namespace kestrin::topology {

class DefectSeries {
public:
    DefectSeries() = default;
    // Convenience for callers that hold the frames as nested arrays.
    explicit DefectSeries(const std::vector<std::vector<Defect>>& frames);

    void reserve(std::size_t n_frames, std::size_t n_defects);
    // Appends one defect to the frame being built; end_frame closes it.
    void push(const Defect& d) { defects_.push_back(d); }
    void end_frame() { ends_.push_back(defects_.size()); }

    std::size_t n_frames() const { return ends_.size(); }
    std::span<const Defect> frame(std::size_t f) const;

private:
    std::vector<Defect> defects_;
    std::vector<std::size_t> ends_;  // one past the last defect of each frame
};

// Whether the series can be tracked and braided, checked before any work:
// at least one frame ("track requires at least one frame"), no frame with
// fewer defects than frame 0 ("frame has {} defects, fewer than the {}
// tracked worldlines"), then finite positions everywhere ("frame {f} entry
// {i} has a non-finite position", both 0-based), each in frame order.
std::expected<void, BraidError> check_series(const DefectSeries& series);

}  // namespace kestrin::topology
