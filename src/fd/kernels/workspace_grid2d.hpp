#pragma once
// What the 2D workspaces (Stokes, Cahn-Hilliard, K0 map) share: the grid
// they were sized for and the check that a field lies on it.
#include <cstdint>

#include "core/internal_fault.hpp"

namespace kestrin::fd {

class WorkspaceGrid2D {
public:
    WorkspaceGrid2D(std::uint64_t nx, std::uint64_t ny) : nx_(nx), ny_(ny) {}

    std::uint64_t nx() const { return nx_; }
    std::uint64_t ny() const { return ny_; }

    // Whether `f` has this grid's extents.
    template <class Field>
    bool is_on_grid(const Field& f) const {
        return f.nx() == nx_ && f.ny() == ny_;
    }

protected:
    // A field on another grid is a fault of the caller, which sizes the
    // workspace from its own fields.
    template <class Field>
    void require_on_grid(const Field& f, const char* what) const {
        require(is_on_grid(f), what);
    }

    std::uint64_t nx_, ny_;
};

}  // namespace kestrin::fd
