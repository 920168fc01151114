/*
 * Builds the size field in one constructor pass and answers each query with a nearest-bound
 * search. Every sample gets a spacing from its two ring neighbours and is bucketed into a flat
 * per-cell table, and a chessboard distance transform stores how far each cell is from an occupied
 * one. raw() starts its ring search at that distance and falls back to scan_occupied() for wide
 * windows or points off the grid. The per-cell bounds are filled last because they call raw().
 */
#include "mesh/size_field.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mesh/mesh_params.hpp"

namespace kestrin::mesh {

namespace {
double dist(dec::Point2 a, dec::Point2 b) {
    const double dx = a.x - b.x, dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}
}  // namespace

// reach_ reads h_lo_ and slope_, which works only because they are declared before it. With h_bulk
// 1, h_min 0.4 and grade 1.2 this gives h_lo 0.1, slope 0.2, reach 4.5, and below a window of
// ceil(4.5) = 5 cells. The 1e-6 floor keeps reach finite for a grade of 1 or less.
WallSizeField::WallSizeField(std::span<const dec::Point2> wall, const MeshParams& params)
    : pts_(wall.begin(), wall.end()),
      h_lo_(0.25 * std::min(params.h_min, params.h_bulk)),
      slope_(std::max(params.grade - 1.0, 1e-6)),
      reach_(std::max((params.h_bulk - h_lo_) / slope_, 0.0)),
      h_bulk_(params.h_bulk) {
    const std::size_t n = pts_.size();
    const double cell = std::max(params.h_bulk, 1e-12);
    window_ = std::ceil(reach_ / cell);
    spacing_.resize(n);
    min_spacing_ = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
        const dec::Point2 q = pts_[i];
        // The shorter of the edges to the two neighbours in closed order; a lone sample is its own
        // neighbour and gets 0.
        spacing_[i] = std::min(dist(q, pts_[(i + n - 1) % n]), dist(q, pts_[(i + 1) % n]));
        min_spacing_ = std::min(min_spacing_, spacing_[i]);
    }
    dec::Point2 lo{0.0, 0.0}, hi{0.0, 0.0};
    if (n > 0) {
        lo = hi = pts_[0];
        for (const dec::Point2& q : pts_) {
            lo = {std::min(lo.x, q.x), std::min(lo.y, q.y)};
            hi = {std::max(hi.x, q.x), std::max(hi.y, q.y)};
        }
    }
    grid_ = CellGrid::over(lo, hi, cell);
    const std::size_t cells = grid_.size();
    // Counting sort: cell_start_[c + 1] first counts cell c, the prefix sum turns counts into
    // starts, and cell_items_ then lists sample indices cell by cell in increasing order. Counts
    // {2, 0, 1} give starts {0, 2, 2, 3}.
    cell_start_.assign(cells + 1, 0);
    std::vector<std::size_t> cell_of(n);
    for (std::size_t i = 0; i < n; ++i) {
        cell_of[i] = grid_.index(grid_.col(pts_[i].x), grid_.row(pts_[i].y));
        ++cell_start_[cell_of[i] + 1];
    }
    for (std::size_t c = 0; c < cells; ++c) cell_start_[c + 1] += cell_start_[c];
    cell_items_.resize(n);
    {
        std::vector<std::uint32_t> fill(cell_start_.begin(), cell_start_.end() - 1);
        for (std::size_t i = 0; i < n; ++i) cell_items_[fill[cell_of[i]]++] = static_cast<std::uint32_t>(i);
    }
    // Chessboard distance transform: two raster passes over the 8-neighbourhood.
    constexpr std::uint32_t kFar = std::numeric_limits<std::uint32_t>::max() / 2;
    // kFar is half the maximum so the + 1 in relax cannot wrap; with no samples every cell keeps
    // it.
    ring_.assign(cells, kFar);
    for (std::size_t c = 0; c < cells; ++c)
        if (cell_start_[c + 1] > cell_start_[c]) {
            ring_[c] = 0;
            occupied_.push_back(c);
            double m = std::numeric_limits<double>::infinity();
            for (std::uint32_t k = cell_start_[c]; k < cell_start_[c + 1]; ++k)
                m = std::min(m, spacing_[cell_items_[k]]);
            occupied_min_.push_back(m);
        }
    const std::int64_t nx = grid_.nx, ny = grid_.ny;
    auto relax = [&](std::int64_t c, std::int64_t r, std::int64_t dc, std::int64_t dr, std::uint32_t& d) {
        const std::int64_t cc = c + dc, rr = r + dr;
        if (cc >= 0 && cc < nx && rr >= 0 && rr < ny) d = std::min(d, ring_[grid_.index(cc, rr)] + 1);
    };
    // The forward pass pulls from the left and the row above, the backward pass from the right and
    // the row below; together they give the exact chessboard distance.
    for (std::int64_t r = 0; r < ny; ++r)
        for (std::int64_t c = 0; c < nx; ++c) {
            std::uint32_t& d = ring_[grid_.index(c, r)];
            relax(c, r, -1, 0, d), relax(c, r, -1, -1, d), relax(c, r, 0, -1, d), relax(c, r, 1, -1, d);
        }
    for (std::int64_t r = ny; r-- > 0;)
        for (std::int64_t c = nx; c-- > 0;) {
            std::uint32_t& d = ring_[grid_.index(c, r)];
            relax(c, r, 1, 0, d), relax(c, r, 1, 1, d), relax(c, r, 0, 1, d), relax(c, r, -1, 1, d);
        }
    // Per-cell bounds from the value at the centre.
    const double reach = slope_ * cell * std::sqrt(0.5) * (1.0 + 1e-9) + 1e-12 * h_bulk_;
    // Slope times the half diagonal cell * sqrt(0.5) bounds how far the value can move from the
    // centre, about 0.1414 for slope 0.2 and cell 1. This must follow the steps above, as raw()
    // reads the bucket table, ring_ and grid_.
    bounds_.resize(cells);
    for (std::int64_t r = 0; r < ny; ++r)
        for (std::int64_t c = 0; c < nx; ++c) {
            const dec::Point2 centre{(grid_.ix0 + static_cast<double>(c) + 0.5) * cell,
                                     (grid_.iy0 + static_cast<double>(r) + 0.5) * cell};
            const double m = raw(centre);
            bounds_[grid_.index(c, r)] = {std::clamp(m * (1.0 - 1e-12) - reach, h_lo_, h_bulk_),
                                          std::clamp(m * (1.0 + 1e-12) + reach, h_lo_, h_bulk_)};
        }
}

void WallSizeField::scan_cell(std::size_t c, dec::Point2 p, double& best) const {
    for (std::uint32_t k = cell_start_[c]; k < cell_start_[c + 1]; ++k) {
        const std::uint32_t i = cell_items_[k];
        best = std::min(best, spacing_[i] + slope_ * dist(p, pts_[i]));
    }
}

// Every occupied cell within the window, each skipped when even its nearest
// possible sample cannot beat `best`.
double WallSizeField::scan_occupied(dec::Point2 p, double ax, double ay, double best) const {
    for (std::size_t k = 0; k < occupied_.size(); ++k) {
        const std::size_t c = occupied_[k];
        const double cx = grid_.ix0 + static_cast<double>(static_cast<std::int64_t>(c) % grid_.nx);
        const double cy = grid_.iy0 + static_cast<double>(static_cast<std::int64_t>(c) / grid_.nx);
        const double cheb = std::max(std::abs(cx - ax), std::abs(cy - ay));
        if (cheb > window_) continue;
        // A sample cheb cells away lies at least cheb - 1 cells from p, and one more cell is kept
        // as margin for rounding: at cheb 5, cell 1 and slope 0.2 the cell is skipped when its
        // smallest spacing plus 0.6 is not below best.
        if (occupied_min_[k] + slope_ * std::max(cheb - 2.0, 0.0) * grid_.cell >= best) continue;
        scan_cell(c, p, best);
    }
    return best;
}

double WallSizeField::at(dec::Point2 p) const { return std::clamp(raw(p), h_lo_, h_bulk_); }

WallSizeField::Bounds WallSizeField::bounds(dec::Point2 p) const {
    if (bounds_.empty()) return {h_lo_, h_bulk_};
    const double c = std::floor(p.x / grid_.cell) - grid_.ix0, r = std::floor(p.y / grid_.cell) - grid_.iy0;
    if (!(c >= 0.0 && r >= 0.0 && c < static_cast<double>(grid_.nx) && r < static_cast<double>(grid_.ny)))
        return {h_lo_, h_bulk_};
    return bounds_[grid_.index(static_cast<std::int64_t>(c), static_cast<std::int64_t>(r))];
}

double WallSizeField::raw(dec::Point2 p) const {
    // Starting from h_bulk skips every sample whose bound is h_bulk or more, which the clamp would
    // discard anyway; with no samples the result is h_bulk.
    double best = h_bulk_;
    if (pts_.empty()) return best;
    const double ax = CellGrid::clamp_index(std::floor(p.x / grid_.cell));
    const double ay = CellGrid::clamp_index(std::floor(p.y / grid_.cell));
    const double c = ax - grid_.ix0, r = ay - grid_.iy0;
    const double side = 2.0 * window_ + 1.0;
    const bool in_grid = c >= 0.0 && r >= 0.0 && c < static_cast<double>(grid_.nx) && r < static_cast<double>(grid_.ny);
    // The ring search covers up to (2 window + 1)^2 cells; when that exceeds the occupied count,
    // or p is off the grid, the occupied list is walked instead. A window of 5 means 121 cells, so
    // 80 occupied cells take this path.
    if (!in_grid || side * side > static_cast<double>(occupied_.size())) {
        return scan_occupied(p, ax, ay, best);
    }
    // Rings of cells outward from p's cell, starting at the first ring that
    // holds a sample. A sample in ring k lies more than (k - 1) cells away;
    // one cell more of margin absorbs rounding in the cell assignment, so
    // stopping once that bound cannot beat `best` never changes the minimum.
    const std::int64_t ci = static_cast<std::int64_t>(c), ri = static_cast<std::int64_t>(r);
    const std::int64_t last = static_cast<std::int64_t>(window_);
    for (std::int64_t k = ring_[grid_.index(ci, ri)]; k <= last; ++k) {
        const double bound = min_spacing_ + slope_ * static_cast<double>(std::max<std::int64_t>(k - 2, 0)) * grid_.cell;
        if (bound >= best) break;
        if (k > grid_.nx && k > grid_.ny) break;
        const std::int64_t r0 = std::max<std::int64_t>(ri - k, 0), r1 = std::min<std::int64_t>(ri + k, grid_.ny - 1);
        for (std::int64_t rr = r0; rr <= r1; ++rr) {
            // The ring's top and bottom rows are scanned across and the rows between only at its
            // left and right columns, so each cell is visited once; ring 0 is p's own cell.
            if (rr == ri - k || rr == ri + k) {
                const std::int64_t c0 = std::max<std::int64_t>(ci - k, 0),
                                   c1 = std::min<std::int64_t>(ci + k, grid_.nx - 1);
                for (std::int64_t cc = c0; cc <= c1; ++cc) scan_cell(grid_.index(cc, rr), p, best);
            } else {
                if (ci - k >= 0) scan_cell(grid_.index(ci - k, rr), p, best);
                if (k > 0 && ci + k < grid_.nx) scan_cell(grid_.index(ci + k, rr), p, best);
            }
        }
    }
    return best;
}

}  // namespace kestrin::mesh
