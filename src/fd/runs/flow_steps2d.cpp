#include "fd/runs/flow_steps2d.hpp"

#include "core/internal_fault.hpp"
#include "core/parallel.hpp"
#include "fd/kernels/beris_edwards2d.hpp"

namespace kestrin {

void FlowStepBuffers::prepare(const QField2D& q) {
    if (!stokes_ || stokes_->nx() != q.nx() || stokes_->ny() != q.ny()) {
        stokes_.emplace(q.nx(), q.ny());
        u_ = VelocityField2D(q.grid());
    }
    rhs_.resize(q.size());
    noise_.resize(q.size());
}

void FlowStepBuffers::euler_step(QField2D& q, const ActiveNematicParams& p, LangevinNoise* noise,
                                 const K0SpectralWorkspace2D* q_hat) {
    prepare(q);
    if (q_hat)
        stokes_->solve_from_spectrum(q, p, q_hat->input_spectrum(0), q_hat->input_spectrum(1), u_);
    else
        stokes_->solve(q, p, u_);
    beris_edwards_rhs_into(q, &u_, p, rhs_);
    const double h = p.dt;
    // One Gaussian pair per vertex, (q1, q2) in vertex order, drawn first so
    // that the update is one pass: (q + h R) + z per value.
    if (noise) noise->fill_pairs(noise_, p.noise_amp, h);
    double* d = q.data();
    const double* r = rhs_.data();
    const double* z = noise ? noise_.data() : nullptr;
    parallel_for_chunks(q.size(), parallel_bands(q.size()), [&](const Chunk& band) noexcept {
        if (z)
            for (std::size_t i = band.begin; i < band.end; ++i) d[i] = (d[i] + h * r[i]) + z[i];
        else
            for (std::size_t i = band.begin; i < band.end; ++i) d[i] = d[i] + h * r[i];
    });
}

StepStats Cartesian2DWet::step(QField2D& q, double) {
    buf_.euler_step(q, params_, active_noise());
    return report_mean_ ? StepStats::with_mean_s(q.mean_order_param()) : StepStats{};
}

StepStats Cartesian2DBech::step(BechState& s, double) {
    s.q.require_same_extents(s.phi, "BECH state: phi and q have different grids");
    const bool same_grid = k0_ && k0_->nx() == s.q.nx() && k0_->ny() == s.q.ny();
    buf_.euler_step(s.q, params_, active_noise(), same_grid ? q_hat_ : nullptr);
    q_hat_ = nullptr;
    if (!same_grid) {
        k0_.emplace(s.q.nx(), s.q.ny());
        ch_.emplace(s.phi.nx(), s.phi.ny());
        q_lip_ = s.q.like();
    }
    k0_->apply(s.q, params_, q_lip_);
    if (StokesWorkspace2D::stress_is_linear(params_)) q_hat_ = k0_->last_spectral();
    ch_->step(s.phi, q_lip_, buf_.velocity(), params_, s.phi);
    return report_mean_ ? StepStats::with_mean_s(s.q.mean_order_param()) : StepStats{};
}

}  // namespace kestrin
