#include "fd/runs/steps3d.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/noise.hpp"
#include "core/parallel.hpp"
#include "fd/kernels/bech_update3d.hpp"
#include "fd/kernels/beris_edwards3d.hpp"
#include "fd/kernels/dry_step3d.hpp"

namespace kestrin::fd {

void add_step_noise_3d(QField3D& q, double amp, double dt, std::uint64_t step, std::uint64_t stream) {
    if (!(amp > 0) || q.empty()) return;
    const LangevinNoise start = LangevinNoise::per_step_seed(step, stream);
    const double a = std::sqrt(dt) * amp;
    double* v = q.data();
    // Three Box-Muller pairs (six words) per vertex, in vertex order: a chunk
    // skips the 6 begin words before it (about 1 ns a word against some
    // 60 ns for a vertex's three pairs) and draws the same numbers the
    // single pass would, so the bits do not depend on the chunking.
    parallel_for_chunks(q.len(), 8, 60.0, [&](const Chunk& ch) noexcept {
        LangevinNoise gen = start;
        gen.discard(6 * ch.begin);
        for (std::size_t k = ch.begin; k < ch.end; ++k) {
            const std::array<double, 5> n = gen.fill5();
            for (std::size_t c = 0; c < 5; ++c) v[5 * k + c] += a * n[c];
        }
    });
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

namespace {
// About 10 ns a mode for the projection (three components, a division and a
// few products) and 3 ns for the ETD update.
constexpr double kProjectNsPerMode = 10.0, kEtdNsPerMode = 3.0;
}  // namespace

std::array<const double*, 5> Cartesian3DBech::components() const {
    const std::size_t n = comps_.size() / 5;
    const double* c = comps_.data();
    return {c, c + n, c + 2 * n, c + 3 * n, c + 4 * n};
}

std::array<double*, 5> Cartesian3DBech::new_components() {
    const std::size_t n = comps_new_.size() / 5;
    double* c = comps_new_.data();
    return {c, c + n, c + 2 * n, c + 3 * n, c + 4 * n};
}

void Cartesian3DBech::forward_round(const BechState3D& s, bool with_n, bool with_phi) {
    StokesWorkspace3D& st = *stokes_;
    CahnHilliardWorkspace3D& ch = *ch_;
    const double zeta = params_.zeta_eff;
    const std::array<const double*, 5> q = components();
    const Grid3D& g = s.q.grid();
    const std::size_t jobs = 3 + (with_n ? 1 : 0) + (with_phi ? 1 : 0);
    parallel_for_chunks(jobs, jobs, st.component_ns(), [&](const Chunk& c) noexcept {
        for (std::size_t a = c.begin; a < c.end; ++a) {
            if (a < 3) {
                bech_force_component(q, g, zeta, a, st.component(a));
                st.forward_component(a);
            } else if (a == 3 && with_n) {
                ch.forward_nonlinear();
            } else {
                ch.forward_phi(s.phi);
            }
        }
    });
}

void Cartesian3DBech::solve_flow(const BechState3D& s, bool with_phi) {
    StokesWorkspace3D& st = *stokes_;
    forward_round(s, false, with_phi);
    const spectral::SineWavenumberTables<3>& waves = st.waves(s.q.dx());
    const std::size_t rows = st.mode_rows();
    const double eta = params_.eta;
    parallel_for_chunks(rows, rows, kProjectNsPerMode * static_cast<double>(st.spectrum_cols()),
                        [&](const Chunk& c) noexcept { st.project_rows(waves, eta, c.begin, c.end); });
    parallel_for_chunks(3, 3, st.component_ns(), [&](const Chunk& c) noexcept {
        for (std::size_t a = c.begin; a < c.end; ++a) st.inverse_velocity(a);
    });
}

void Cartesian3DBech::spectral_round(BechState3D& s, bool with_phi) {
    StokesWorkspace3D& st = *stokes_;
    CahnHilliardWorkspace3D& ch = *ch_;
    forward_round(s, true, with_phi);
    const CahnHilliardWorkspace3D::EtdFactors& factors =
        ch.factors(s.phi.dx(), params_.dt, params_.m_l, params_.kappa_ch);
    const spectral::SineWavenumberTables<3>& waves = st.waves(s.q.dx());
    const std::size_t rows = st.mode_rows();
    const double eta = params_.eta;
    parallel_for_chunks(rows, rows, (kProjectNsPerMode + kEtdNsPerMode) * static_cast<double>(st.spectrum_cols()),
                        [&](const Chunk& c) noexcept {
                            ch.etd_rows_carried(factors, c.begin, c.end);
                            st.project_rows(waves, eta, c.begin, c.end);
                        });
    // The three velocity components and phi back, one per chunk.
    parallel_for_chunks(4, 4, st.component_ns(), [&](const Chunk& c) noexcept {
        for (std::size_t a = c.begin; a < c.end; ++a) a < 3 ? st.inverse_velocity(a) : ch.inverse_carried(s.phi);
    });
}

void Cartesian3DBech::advance(BechState3D& s) {
    const double t = static_cast<double>(counter_) * params_.dt;
    if (!stokes_ || !stokes_->fits(s.q)) {
        stokes_.emplace(s.q.grid());
        flow_of_ = nullptr;
    }
    if (!ch_ || !ch_->fits(s.phi)) {
        ch_.emplace(s.phi.grid());
        spectrum_of_ = nullptr;
    }
    s.phi.require_same_extents(s.q, "Q and phi have different grids");
    s.u.take_grid(s.q.grid());
    const Grid3D& g = s.q.grid();
    if (g.empty()) {
        ++counter_;
        return;
    }
    const std::size_t rows = static_cast<std::size_t>(g.nx() * g.ny()), nz = static_cast<std::size_t>(g.nz());
    if (comps_.size() != s.q.size()) {
        comps_.assign(s.q.size(), 0.0);
        comps_new_.assign(s.q.size(), 0.0);
        flow_of_ = nullptr;
    }
    // Q by component, its flow and phi's spectrum, unless the last call
    // left them for this state.
    bool phi_ready = spectrum_of_ == s.phi.data() && ch_->carries_spectrum();
    if (flow_of_ != s.q.data()) {
        const std::array<double*, 5> out = new_components();
        const double* q = s.q.data();
        parallel_for_chunks(rows, rows, 5.0 * kStreamNsPerValue * static_cast<double>(nz),
                            [&](const Chunk& c) noexcept { split_components_rows(q, out, nz, c.begin, c.end); });
        std::swap(comps_, comps_new_);
        solve_flow(s, !phi_ready);
        phi_ready = true;
    }

    // The sweep writes the new Q by component and into the state (which it
    // does not read), N and the state's copy of the flow.
    const BechUpdateCoeffs3D coeffs(params_, s.q.dx(), t);
    const bool noisy = params_.noise_amp > 0;
    const LangevinNoise gen = LangevinNoise::per_step_seed(counter_, kBechNoiseStream);
    const StokesWorkspace3D& st = *stokes_;
    const BechSweep3D sweep{components(),
                            {st.velocity(0), st.velocity(1), st.velocity(2)},
                            s.phi.data(),
                            new_components(),
                            s.q.data(),
                            s.u.data(),
                            ch_->nonlinear(),
                            noisy ? &gen : nullptr,
                            std::sqrt(params_.dt) * params_.noise_amp};
    // Five draws of normals cost several times the rest of a vertex.
    const double ns_per_row = (noisy ? 10.0 : 1.0) * kBechSweepNsPerVertex * static_cast<double>(nz);
    const std::size_t chunks = parallel_chunks(rows, rows, ns_per_row);
    if (noisy && noise_rows_.size() < chunks * 5 * nz) noise_rows_.resize(chunks * 5 * nz);
    double* noise_rows = noisy ? noise_rows_.data() : nullptr;
    parallel_for_chunk_count(rows, chunks, [&](const Chunk& c) noexcept {
        bech_sweep_rows(sweep, g, coeffs, c.begin, c.end, noisy ? noise_rows + c.index * 5 * nz : nullptr);
    });
    std::swap(comps_, comps_new_);

    spectral_round(s, !phi_ready);
    flow_of_ = s.q.data();
    spectrum_of_ = s.phi.data();
    ++counter_;
}

}  // namespace kestrin::fd
