#pragma once
// A field on a periodic grid: C values per vertex, interleaved (the C
// components of vertex k at C*k .. C*k + C-1), vertices in the grid's flat
// order. Value type; the storage always matches the grid (every constructor
// and take_grid keep that invariant), so kernels never re-check it.
//
// `Kind` is the concrete field type deriving from this one (QField2D,
// ScalarField2D, ...). It keeps fields of equal shape but different meaning
// distinct C++ types -- a Q field is not a velocity field -- and lets the
// shared operations return the concrete type.
#include <array>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "core/grid.hpp"
#include "core/internal_fault.hpp"
#include "core/run_monitor.hpp"

namespace kestrin {

template <std::size_t D, std::size_t C, class Kind>
class Field {
public:
    static constexpr std::size_t dims = D;
    static constexpr std::size_t components = C;
    using GridType = Grid<D>;

    // The empty field: no vertex, spacing 1.
    Field() = default;
    // All values `fill`. A grid whose storage cannot be addressed throws
    // std::length_error.
    explicit Field(const Grid<D>& g, double fill = 0.0) : grid_(g), data_(checked_storage(g, C), fill) {}
    // Takes `values` as the storage; a count other than vertices times C is
    // an internal fault.
    Field(const Grid<D>& g, std::vector<double> values) : grid_(g), data_(std::move(values)) {
        require(data_.size() == checked_storage(g, C), "field storage does not match its grid");
    }

    const Grid<D>& grid() const { return grid_; }
    std::uint64_t nx() const { return grid_.nx(); }
    std::uint64_t ny() const requires(D >= 2) { return grid_.ny(); }
    std::uint64_t nz() const requires(D >= 3) { return grid_.nz(); }
    double dx() const { return grid_.dx(); }

    // Vertices, and stored values (vertices times C).
    std::size_t len() const { return data_.size() / C; }
    std::size_t size() const { return data_.size(); }
    bool empty() const { return data_.empty(); }

    // The stored values. On a temporary field they are moved out, so that
    // `for (double v : make_field().values())` does not read freed storage.
    const std::vector<double>& values() const& { return data_; }
    std::vector<double> values() && { return std::move(data_); }
    std::span<double> mutable_values() { return data_; }
    const double* data() const { return data_.data(); }
    double* data() { return data_.data(); }
    double at(std::size_t k, std::size_t c) const { return data_[C * k + c]; }

    // Every vertex set to the same C values.
    void fill_each_vertex(const std::array<double, C>& v) {
        for (std::size_t k = 0; k < len(); ++k)
            for (std::size_t c = 0; c < C; ++c) data_[C * k + c] = v[c];
    }

    // A zero field on the same grid.
    Kind like() const { return Kind(grid_); }

    // Moves this field onto grid g (the output of an operation takes its
    // input's grid): the storage is resized, reusing its capacity, and its
    // values are left unspecified for the caller to overwrite.
    void take_grid(const Grid<D>& g) {
        data_.resize(checked_storage(g, C));
        grid_ = g;
    }

    // The extents of `o`'s grid equal ours, or an internal fault with `what`.
    template <std::size_t C2, class K2>
    void require_same_extents(const Field<D, C2, K2>& o, const char* what) const {
        require(grid_.same_extents(o.grid()), what);
    }

private:
    Grid<D> grid_;
    std::vector<double> data_;
};

// No NaN or infinity in any value: what a monitored run checks, in 2D and 3D.
template <std::size_t D, std::size_t C, class K>
bool state_is_finite(const Field<D, C, K>& f) {
    return all_finite(f.values());
}

}  // namespace kestrin
