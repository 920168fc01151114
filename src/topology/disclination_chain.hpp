#pragma once
// Joining core sites into curves: connected components over the 26
// neighbouring vertices, each ordered into a chain by nearest neighbours,
// closed into a loop when its ends meet, with its Frenet geometry.
#include <cstdint>
#include <span>
#include <vector>

#include "core/fields3d.hpp"
#include "topology/disclination_records.hpp"

namespace kestrin::topology {

// Reusable buffers of the chaining: a dense vertex-to-site map (all entries
// kNoSite between calls) and per-site scratch.
struct ChainBuffers {
    static constexpr std::uint32_t kNoSite = 0xFFFFFFFFu;
    std::vector<std::uint32_t> site_at;
    std::vector<std::uint32_t> slot;
    std::vector<std::uint32_t> component;
    std::vector<std::uint32_t> stack, members, remaining;
};

// The order in which the chain visits the members of one component: the
// member farthest from their centroid first, then repeatedly the remaining
// member nearest to the current end (ties to the earliest entry of the
// remaining list, which loses an entry by moving its last one into the
// slot). `indexed` answers each nearest query from the vertex map instead of
// scanning the list, and returns the same site; it needs buffers whose
// site_at holds the component's sites.
std::vector<std::uint32_t> chain_order(std::span<const DisclinationSite> sites, std::span<const std::uint32_t> members,
                                       const Grid3D& g, ChainBuffers& buf, bool indexed);

// Curves of the sites (cells unique, on grid g), longest first; surface
// fields 0. Components are discovered in site order over the 26 neighbour
// offsets, x outermost, then y, then z, each -1, 0, +1; there is no wrap
// across the periodic faces, so a line crossing one comes back in pieces.
std::vector<DisclinationCurve> assemble(std::span<const DisclinationSite> sites, const Grid3D& g, ChainBuffers& buf);
std::vector<DisclinationCurve> assemble(std::span<const DisclinationSite> sites, const Grid3D& g);

}  // namespace kestrin::topology
