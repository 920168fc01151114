#include "fd/runs/steps3d.hpp"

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
    const std::size_t rows = static_cast<std::size_t>(q.nx() * q.ny());
    // Rows of the field shared over the threads; each vertex is written once
    // from the old field, so the bits do not depend on the thread count. A
    // vertex costs about 3.5 ns on one core (the update is vectorised; the
    // 80 bytes it reads and writes bound it).
    const double* old = q.data();
    double* out = spare_.data();
    const Grid3D& g = q.grid();
    parallel_for_chunks(rows, rows, 3.5 * static_cast<double>(q.nz()),
                        [&](const Chunk& ch) noexcept { dry_update_rows(old, out, g, c, ch.begin, ch.end); });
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
