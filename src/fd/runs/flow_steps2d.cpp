#include "fd/runs/flow_steps2d.hpp"

#include "core/internal_fault.hpp"
#include "core/parallel.hpp"
#include "fd/kernels/beris_edwards2d.hpp"

namespace kestrin::fd {

FlowWorkspace2D::FlowWorkspace2D(std::uint64_t nx, std::uint64_t ny)
    : WorkspaceGrid2D(nx, ny), stokes_(nx, ny), rhs_(checked_storage(nx, ny, 2)) {}

void FlowWorkspace2D::euler_step(QField2D& q, const ActiveNematicParams& p, LangevinNoise* noise,
                                 const K0SpectralWorkspace2D* q_hat) {
    require_on_grid(q, "Q field is not on the flow workspace's grid");
    if (q_hat)
        stokes_.solve_from_spectrum(q, p, q_hat->input_spectrum(0), q_hat->input_spectrum(1), u_);
    else
        stokes_.solve(q, p, u_);
    beris_edwards_rhs_into(q, &u_, p, rhs_);
    const double h = p.dt;
    // One Gaussian pair per vertex, (q1, q2) in vertex order, drawn first so
    // that the update is one pass: (q + h R) + z per value.
    if (noise) {
        noise_.resize(q.size());
        noise->fill_pairs(noise_, p.noise_amp, h);
    }
    double* d = q.data();
    const double* r = rhs_.data();
    const double* z = noise ? noise_.data() : nullptr;
    parallel_for_chunks(q.size(), q.size(), kStreamNsPerValue, [&](const Chunk& band) noexcept {
        if (z)
            for (std::size_t i = band.begin; i < band.end; ++i) d[i] = (d[i] + h * r[i]) + z[i];
        else
            for (std::size_t i = band.begin; i < band.end; ++i) d[i] = d[i] + h * r[i];
    });
}

StepStats Cartesian2DWet::step(QField2D& q, double) {
    flow_.on(q.nx(), q.ny()).euler_step(q, params_, active_noise());
    return report_mean_ ? StepStats::with_mean_s(q.mean_order_param()) : StepStats{};
}

StepStats Cartesian2DBech::step(BechState& s, double) {
    s.q.require_same_extents(s.phi, "BECH state: phi and q have different grids");
    // The spectra of q kept from the last step describe this step's q only
    // on the same grid (the same workspace). A run keyed for exact
    // continuation carries none: a carried spectrum equals the transform of
    // its field only up to rounding, and a continued run starts from the
    // fields alone, so every step transforms them afresh.
    const K0MapWorkspace2D* before = k0_.current();
    const bool same_grid = !noise_keyed() && before && before->nx() == s.q.nx() && before->ny() == s.q.ny();
    FlowWorkspace2D& flow = flow_.on(s.q.nx(), s.q.ny());
    K0MapWorkspace2D& k0 = k0_.on(s.q.nx(), s.q.ny());
    CahnHilliardWorkspace2D& ch = ch_.on(s.phi.nx(), s.phi.ny());
    flow.euler_step(s.q, params_, active_noise(), same_grid ? q_hat_ : nullptr);
    q_hat_ = nullptr;
    QField2D& q_lip = flow.q_lip();
    k0.apply(s.q, params_, q_lip);
    if (StokesWorkspace2D::stress_is_linear(params_)) q_hat_ = k0.last_spectral();
    // Within a run phi changes only here, so the Cahn-Hilliard workspace
    // may carry its spectrum from step to step; a leased workspace may hold
    // one from another run, which the first step forgets.
    if (!same_grid) ch.forget_spectrum();
    ch.step(s.phi, q_lip, flow.velocity(), params_, s.phi, true);
    return report_mean_ ? StepStats::with_mean_s(s.q.mean_order_param()) : StepStats{};
}

}  // namespace kestrin::fd
