#include <gtest/gtest.h>

#include "core/fields2d.hpp"
#include "core/internal_fault.hpp"

#include <stdexcept>
#include <vector>

using namespace kestrin;

// Storage and grid agree by construction, so no kernel re-checks them: a
// field handed storage of another size is refused when it is built.
TEST(Field, StorageThatDoesNotMatchTheGridIsAnInternalFault) {
    const Grid2D g = grid2d(4, 3, 1.0);
    EXPECT_THROW(QField2D(g, std::vector<double>(2 * 12 - 1)), InternalFault);
    EXPECT_THROW(ScalarField2D(g, std::vector<double>(13)), InternalFault);
    EXPECT_THROW(VelocityField2D(grid2d(0, 3, 1.0), std::vector<double>(1)), InternalFault);
    EXPECT_NO_THROW(QField2D(g, std::vector<double>(24)));
}

TEST(Field, TakeGridResizesKeepingTheSpacingOfTheNewGrid) {
    QField2D q = QField2D::uniform(3, 3, {1.0, 2.0}, 1.0);
    q.take_grid(grid2d(2, 5, 0.25));
    EXPECT_EQ(q.size(), 20u);
    EXPECT_EQ(q.nx(), 2u);
    EXPECT_EQ(q.ny(), 5u);
    EXPECT_EQ(q.dx(), 0.25);
    const QField2D z = q.like();
    EXPECT_TRUE(z.grid().same_extents(q.grid()));
    for (double v : z.values()) EXPECT_EQ(v, 0.0);
}

TEST(Grid, FlatIndexAndPeriodicNeighboursInThreeDimensions) {
    // x slowest, z fastest; every neighbour one step up and down each axis,
    // wrapped, and an axis of one vertex is its own neighbour.
    const Grid<3> g({3, 1, 4}, 1.0);
    EXPECT_EQ(g.index(2, 0, 3), (2u * 1 + 0) * 4 + 3);
    std::size_t visited = 0;
    for_each_periodic_vertex(g, [&](std::size_t k, std::size_t xp, std::size_t xm, std::size_t yp, std::size_t ym,
                                    std::size_t zp, std::size_t zm) {
        EXPECT_EQ(k, visited++);
        const std::size_t i = k / 4, l = k % 4;
        EXPECT_EQ(xp, g.index((i + 1) % 3, 0, l));
        EXPECT_EQ(xm, g.index((i + 2) % 3, 0, l));
        EXPECT_EQ(yp, k);
        EXPECT_EQ(ym, k);
        EXPECT_EQ(zp, g.index(i, 0, (l + 1) % 4));
        EXPECT_EQ(zm, g.index(i, 0, (l + 3) % 4));
    });
    EXPECT_EQ(visited, 12u);
    for_each_periodic_vertex(Grid<3>({2, 0, 5}, 1.0), [](auto...) { FAIL() << "an empty grid has no vertex"; });
}

TEST(Grid, StorageOfAGridWhoseSizeWrapsIsRefused) {
    EXPECT_THROW(checked_storage(Grid<3>({1ull << 30, 1ull << 30, 1ull << 30}, 1.0), 5), std::length_error);
    EXPECT_EQ(checked_storage(Grid<3>({1ull << 62, 0, 1ull << 62}, 1.0), 5), 0u);
}

TEST(QField2D, AddOnDifferentGridsIsAnInternalFault) {
    EXPECT_THROW(QField2D::zeros(2, 3, 1.0).add(QField2D::zeros(3, 2, 1.0)), InternalFault);
}

TEST(VelocityField2D, UpwindAdvectionOfAWrappedRamp) {
    // f = i along x with ux = 1: the backward difference is 1/dx except on
    // the wrapped row i = 0, where f(0) - f(nx-1) = -(nx-1).
    const std::uint64_t nx = 5, ny = 3;
    const double dx = 0.5;
    ScalarField2D f = ScalarField2D::zeros(nx, ny, dx);
    VelocityField2D u = VelocityField2D::zeros(nx, ny, dx);
    for (std::uint64_t i = 0; i < nx; ++i)
        for (std::uint64_t j = 0; j < ny; ++j) {
            f.data()[i * ny + j] = static_cast<double>(i);
            u.data()[2 * (i * ny + j)] = 1.0;
        }
    ScalarField2D a = u.advect_scalar(f);
    for (std::uint64_t i = 0; i < nx; ++i)
        for (std::uint64_t j = 0; j < ny; ++j)
            EXPECT_DOUBLE_EQ(a.data()[i * ny + j], i == 0 ? -(nx - 1.0) / dx : 1.0 / dx) << i << "," << j;
}

TEST(VelocityField2D, AdvectOnDifferentGridsIsAnInternalFault) {
    VelocityField2D u = VelocityField2D::zeros(4, 4, 1.0);
    EXPECT_THROW(u.advect(QField2D::zeros(4, 5, 1.0)), InternalFault);
    EXPECT_THROW(u.advect_scalar(ScalarField2D::zeros(5, 4, 1.0)), InternalFault);
}
