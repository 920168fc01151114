#include "fd/kernels/k0_spectral2d.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/internal_fault.hpp"
#include "core/parallel.hpp"
#include "fd/kernels/k0_map2d.hpp"
#include "spectral/half_spectrum.hpp"

namespace kestrin {

K0SpectralWorkspace2D::K0SpectralWorkspace2D(std::uint64_t nx, std::uint64_t ny)
    : WorkspaceGrid2D(nx, ny),
      fft_(nx, ny),
      kernel_hat_(spectral::FftBuffer<std::complex<double>>(fft_.spectrum_size())) {
    for (int c = 0; c < 2; ++c) {
        real_[c] = spectral::FftBuffer<double>(fft_.real_size());
        spec_[c] = spectral::FftBuffer<std::complex<double>>(fft_.spectrum_size());
        input_hat_[c] = spectral::FftBuffer<std::complex<double>>(fft_.spectrum_size());
    }
}

void K0SpectralWorkspace2D::build_kernel(spectral::FftBuffer<std::complex<double>>& kernel_hat, double xi, double dx,
                                         std::int64_t radius) {
    // w(d) = K0(|d| dx / xi) dx^2 / (2 pi xi^2) at index -d mod n, with the
    // 1/(nx ny) of the inverse transform folded in.
    const auto nx = static_cast<std::int64_t>(nx_), ny = static_cast<std::int64_t>(ny_);
    const double scale = dx * dx / (2.0 * std::numbers::pi * xi * xi) / static_cast<double>(nx_ * ny_);
    spectral::FftBuffer<double>& real = real_[0];
    for (std::size_t k = 0; k < real.size(); ++k) real[k] = 0.0;
    for (std::int64_t di = -radius; di < radius; ++di) {
        for (std::int64_t dj = -radius; dj < radius; ++dj) {
            const double r = std::sqrt((static_cast<double>(dj) * dx) * (static_cast<double>(dj) * dx) +
                                       (static_cast<double>(di) * dx) * (static_cast<double>(di) * dx));
            if (r < dx / 2) continue;
            const std::int64_t i = ((-di) % nx + nx) % nx, j = ((-dj) % ny + ny) % ny;
            real[static_cast<std::size_t>(i * ny + j)] += bessel_k0(r / xi) * scale;
        }
    }
    fft_.forward(real.data(), kernel_hat.data());
}

void K0SpectralWorkspace2D::apply(const QField2D& q_rot, double xi, std::int64_t radius, QField2D& out) {
    require(is_on_grid(q_rot), "K0 map: field is not on the workspace grid");
    require(radius >= 1 && 2 * radius <= static_cast<std::int64_t>(std::min(nx_, ny_)), "K0 map: radius out of range");
    const spectral::FftBuffer<std::complex<double>>& kernel_hat =
        kernel_hat_.get(spectral::BitKey{xi, q_rot.dx(), radius},
                        [&](spectral::FftBuffer<std::complex<double>>& k) { build_kernel(k, xi, q_rot.dx(), radius); });
    out.take_grid(q_rot.grid());
    const double* in = q_rot.data();
    double* o = out.data();
    const std::size_t n = fft_.real_size(), m = fft_.spectrum_size();
    // Each component on its own thread: de-interleave, transform, multiply by
    // the kernel spectrum, transform back into its own grid.
    parallel_for_chunks(2, 2, 2.0 * spectral::real_fft_ns(n), [&](const Chunk& part) noexcept {
        for (std::size_t c = part.begin; c < part.end; ++c) {
            double* real = real_[c].data();
            std::complex<double>* spectrum = spec_[c].data();
            std::complex<double>* in_hat = input_hat_[c].data();
            for (std::size_t k = 0; k < n; ++k) real[k] = in[2 * k + c];
            fft_.forward(real, in_hat);
            // The input spectrum is kept (the flow step after it reads it).
            for (std::size_t k = 0; k < m; ++k) spectrum[k] = in_hat[k] * kernel_hat[k];
            spectral::hermitian_part_of_self_mirror_columns(spectrum, nx_, ny_);
            fft_.inverse(spectrum, real);
        }
    });
    // Every input value has been read, so `out` may be q_rot. Interleaved in
    // one pass split by vertex ranges (threads writing alternate values
    // would share every cache line).
    const double* q1 = real_[0].data();
    const double* q2 = real_[1].data();
    parallel_for_chunks(n, n, kStreamNsPerValue, [&](const Chunk& part) noexcept {
        for (std::size_t k = part.begin; k < part.end; ++k) {
            o[2 * k] = q1[k];
            o[2 * k + 1] = q2[k];
        }
    });
}

}  // namespace kestrin
