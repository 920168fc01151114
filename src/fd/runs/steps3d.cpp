#include "fd/runs/steps3d.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/noise.hpp"
#include "core/parallel.hpp"
#include "fd/kernels/beris_edwards3d.hpp"
#include "fd/kernels/dry_step3d.hpp"

namespace kestrin {

void add_step_noise_3d(QField3D& q, double amp, double dt, std::uint64_t step, std::uint64_t stream) {
    if (!(amp > 0) || q.empty()) return;
    LangevinNoise gen = LangevinNoise::per_step_seed(step, stream);
    const double a = std::sqrt(dt) * amp;
    double* v = q.data();
    for (std::size_t k = 0; k < q.len(); ++k) {
        const std::array<double, 5> n = gen.fill5();
        for (std::size_t c = 0; c < 5; ++c) v[5 * k + c] += a * n[c];
    }
}

void Cartesian3DDry::advance(QField3D& q) {
    const double t = static_cast<double>(counter_) * params_.dt;
    const DryCoeffs3D c = dry_coeffs_3d(params_, q.dx(), t);
    spare_.take_grid(q.grid());
    const std::size_t nx = q.nx(), ny = q.ny(), nz = q.nz();
    // Work items of `tile` consecutive rows of one plane (same i, j0 .. j1),
    // taken tile by tile and, within a tile, plane by plane: the rows a tile
    // reads at i - 1 and i + 1 were read for the items just before and are
    // still in cache. A tile is about 4096 vertices (a whole plane up to
    // 64 x 64), so three planes' worth of tiles and their halo rows take a
    // fraction of a core's cache even for long rows. Each vertex is written
    // once from the old field, so the bits depend neither on the thread
    // count nor on the order. A vertex costs about 3.5 ns on one core (the
    // update is vectorised; the 80 bytes it reads and writes bound it).
    const std::size_t tile =
        std::clamp<std::size_t>(4096 / std::max<std::size_t>(nz, 1), 1, std::max<std::size_t>(ny, 1));
    const std::size_t tiles = (ny + tile - 1) / tile, items = tiles * nx;
    const double* old = q.data();
    double* out = spare_.data();
    const Grid3D& g = q.grid();
    parallel_for_chunks(items, items, 3.5 * static_cast<double>(tile * nz), [&](const Chunk& ch) noexcept {
        for (std::size_t item = ch.begin; item < ch.end; ++item) {
            const std::size_t t = item / nx, i = item % nx;
            const std::size_t j0 = t * tile, j1 = std::min(ny, j0 + tile);
            dry_update_rows(old, out, g, c, i * ny + j0, i * ny + j1);
        }
    });
    std::swap(q, spare_);
    add_step_noise_3d(q, params_.noise_amp, params_.dt, counter_, kDryNoiseStream);
    ++counter_;
}

void Cartesian3DBech::advance(BechState3D& s) {
    const double t = static_cast<double>(counter_) * params_.dt;
    if (!stokes_ || !stokes_->fits(s.q)) stokes_.emplace(s.q.grid());
    if (!ch_ || !ch_->fits(s.phi)) ch_.emplace(s.phi.grid());
    stokes_->solve(s.q, params_, u_new_);
    beris_edwards_rhs_3d_into(s.q, &u_new_, params_, t, rhs_);
    euler_update_3d(s.q, rhs_, params_.dt);
    add_step_noise_3d(s.q, params_.noise_amp, params_.dt, counter_, kBechNoiseStream);
    ch_->step(s.phi, s.q, params_, params_.dt, s.phi);
    std::swap(s.u, u_new_);
    ++counter_;
}

}  // namespace kestrin
