// Core sites and their chaining: de-duplication at half a spacing, the
// nearest-neighbour chain (the vertex-map index against the plain scan, on
// integer positions where ties abound), loops, and the line and event
// records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "topology/cell_key.hpp"
#include "topology/disclination_chain.hpp"
#include "topology/disclination_sites.hpp"

namespace kestrin {
using namespace kestrin::topology;
namespace {

DisclinationSite site_at(std::uint64_t i, std::uint64_t j, std::uint64_t l, double dx, double s = 1.0) {
    DisclinationSite p;
    p.s = s;
    p.cell = {i, j, l};
    p.position = {static_cast<double>(i) * dx, static_cast<double>(j) * dx, static_cast<double>(l) * dx};
    return p;
}

TEST(MergeCoincident, HalfASpacingApartBothStay) {
    const double dx = 0.5;
    auto a = site_at(0, 0, 0, dx, 1.0);
    auto b = site_at(1, 0, 0, dx, 2.0);
    b.position = {dx / 2, 0, 0};  // exactly dx/2 from a
    auto kept = merge_coincident({a, b}, dx);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].s, 2.0);  // larger s first
    b.position = {0.49 * dx, 0, 0};
    kept = merge_coincident({a, b}, dx);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].s, 2.0);
    // equal s keep scan order; the first one wins the merge
    auto c = site_at(2, 0, 0, dx, 1.0);
    c.position = {0.1, 0, 0};
    kept = merge_coincident({a, c}, dx);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].cell[0], 0u);
}

// Random sites, packed (the kept sites indexed by a dense array of cells) and
// spread over a box far larger than their number (a map of cells), with
// ties in s: the merge keeps what a plain scan of the kept list keeps.
TEST(MergeCoincident, MatchesThePlainScanPackedAndSpread) {
    std::mt19937_64 rng(3);
    for (const double spread : {3.0, 400.0}) {
        const double dx = 0.8;
        std::uniform_real_distribution<double> u(-spread, spread);
        std::vector<DisclinationSite> sites;
        for (int k = 0; k < 600; ++k) {
            DisclinationSite p = site_at(0, 0, 0, dx, static_cast<double>(rng() % 40));
            p.position = {u(rng), u(rng), u(rng)};
            sites.push_back(p);
        }
        std::vector<DisclinationSite> sorted = sites, want;
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.s > b.s; });
        for (const DisclinationSite& p : sorted) {
            bool near = false;
            for (const DisclinationSite& k : want)
                near = near || squared_distance(k.position, p.position) < (dx / 2) * (dx / 2);
            if (!near) want.push_back(p);
        }
        const std::vector<DisclinationSite> got = merge_coincident(sites, dx);
        ASSERT_EQ(got.size(), want.size()) << spread;
        for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(got[k].position, want[k].position) << spread;
    }
}

// Random sets of vertices as sites (positions on the integer lattice times
// dx, and in every other trial moved off their vertices by quarters of a
// spacing, up to a half, as refined cores are): the index must pick exactly
// the site the plain scan picks, ties included, for every query of every
// chain.
TEST(ChainOrder, IndexMatchesThePlainScanOnTiedLattices) {
    std::mt19937_64 rng(11);
    for (int trial = 0; trial < 40; ++trial) {
        const std::uint64_t n = 3 + rng() % 10;
        const double dx = trial % 3 == 0 ? -0.7 : 1.0 + 0.25 * static_cast<double>(trial % 4);
        const Grid3D g({n, n + 1, n + 2}, dx);
        const double fill = 0.05 + 0.5 * static_cast<double>(rng() % 100) / 100.0;
        std::vector<DisclinationSite> sites;
        for (std::uint64_t i = 0; i < g.nx(); ++i)
            for (std::uint64_t j = 0; j < g.ny(); ++j)
                for (std::uint64_t l = 0; l < g.nz(); ++l)
                    if (static_cast<double>(rng() % 1000) < 1000 * fill) {
                        sites.push_back(site_at(i, j, l, dx));
                        if (trial % 2 == 1)
                            for (double& c : sites.back().position)
                                c += 0.25 * static_cast<double>(static_cast<int>(rng() % 5) - 2) * dx;
                    }
        if (sites.empty()) continue;
        ChainBuffers buf;
        buf.site_at.assign(g.vertices(), ChainBuffers::kNoSite);
        std::vector<std::uint32_t> members;
        for (std::uint32_t k = 0; k < sites.size(); ++k) {
            buf.site_at[g.index(sites[k].cell[0], sites[k].cell[1], sites[k].cell[2])] = k;
            members.push_back(k);
        }
        std::shuffle(members.begin(), members.end(), rng);
        const auto plain = chain_order(sites, members, g, buf, false);
        const auto indexed = chain_order(sites, members, g, buf, true);
        ASSERT_EQ(plain.size(), sites.size());
        EXPECT_EQ(indexed, plain) << "trial " << trial;
    }
}

TEST(Assemble, ComponentsLoopsAndOrder) {
    const Grid3D g({12, 12, 3}, 1.0);
    std::vector<DisclinationSite> sites;
    // a square ring of 8 vertices round (2, 2, 1): closes (gap 1)
    const int ring[8][2] = {{1, 1}, {1, 2}, {1, 3}, {2, 3}, {3, 3}, {3, 2}, {3, 1}, {2, 1}};
    for (const auto& r : ring) sites.push_back(site_at(r[0], r[1], 1, 1.0));
    // a straight open line of 10 vertices along y at x = 8
    for (std::uint64_t j = 0; j < 10; ++j) sites.push_back(site_at(8, j, 1, 1.0));
    // two neighbours: never a loop
    sites.push_back(site_at(11, 11, 0, 1.0));
    sites.push_back(site_at(11, 11, 1, 1.0));
    const auto curves = assemble(sites, g);
    ASSERT_EQ(curves.size(), 3u);
    EXPECT_EQ(curves[0].sites.size(), 10u);  // longest first
    EXPECT_FALSE(curves[0].is_loop);
    EXPECT_DOUBLE_EQ(curves[0].length, 9.0);
    EXPECT_TRUE(curves[1].is_loop);
    EXPECT_DOUBLE_EQ(curves[1].length, 8.0);  // seven steps and the closing gap
    EXPECT_FALSE(curves[2].is_loop);
    EXPECT_DOUBLE_EQ(curves[2].length, 1.0);
    for (const auto& c : curves) {
        EXPECT_EQ(c.tangents.size(), c.sites.size());
        EXPECT_EQ(c.curvatures.size(), c.sites.size());
        EXPECT_EQ(c.torsions.size(), c.sites.size());
    }
    // the chain starts at an end of the open line
    EXPECT_TRUE(curves[0].sites.front().cell[1] == 0 || curves[0].sites.front().cell[1] == 9);
    // the buffers come back clean, so a second call reads the same
    ChainBuffers buf;
    const auto once = assemble(sites, g, buf);
    const auto twice = assemble(sites, g, buf);
    ASSERT_EQ(once.size(), twice.size());
    for (std::size_t k = 0; k < once.size(); ++k) EXPECT_EQ(once[k].length, twice[k].length);
}

TEST(LineRecords, LengthReprAndCodes) {
    DisclinationLine line;
    line.vertices = {{0, 0, 0}, {3, 0, 0}, {3, 4, 0}};
    line.is_loop = true;
    line.curvatures = {0.5, 1.0, 0.0};
    line.charge = LineCharge::HalfMinus;
    EXPECT_EQ(line.length(), 7.0);  // the closing segment of a loop is left out
    EXPECT_EQ(line.mean_curvature(), 0.5);
    EXPECT_EQ(line_repr(line), "DisclinationLine(n_vertices=3, charge=half_minus, is_loop=True, length=7.0000)");
    line.vertices.resize(1);
    line.curvatures.clear();
    EXPECT_EQ(line.length(), 0.0);
    EXPECT_EQ(line.mean_curvature(), 0.0);
    EXPECT_EQ(charge_name(LineCharge::HalfPlus), "half_plus");
    EXPECT_EQ(charge_name(LineCharge::Anti), "anti");

    DisclinationEvent e{EventKind::Reconnection, 12, {1.0, -2.5, 0.0625}};
    EXPECT_EQ(event_repr(e), "DisclinationEvent(frame=12, kind=reconnection, position=[1.000, -2.500, 0.062])");
    EXPECT_EQ(event_kind_name(EventKind::Creation), "creation");
    EXPECT_EQ(event_kind_name(EventKind::Annihilation), "annihilation");

    DisclinationCurve c;
    c.sites.resize(4);
    c.length = 3.25;
    c.mean_cos_beta = 0.5;
    c.mean_curvature = 0.125;
    EXPECT_EQ(curve_repr(c),
              "DisclinationCurve(n=4, length=3.250, is_loop=False, mean_cos_beta=+0.500, "
              "line_curvature=0.1250, surface_curvature=0.0000)");
    c.mean_cos_beta = -0.25;
    EXPECT_NE(curve_repr(c).find("mean_cos_beta=-0.250"), std::string::npos);
    c.mean_cos_beta = 0.0;
    EXPECT_NE(curve_repr(c).find("mean_cos_beta=+0.000"), std::string::npos);
}

}  // namespace
}  // namespace kestrin
