#pragma once
// The K0 transfer map as a circular convolution evaluated with FFTs.
//
// The direct sum out(x) = sum_d w(d) q(x + d) over the offsets d in
// [-R, R)^2 (centre skipped) is a periodic correlation with the truncated
// kernel, because 2R never exceeds the grid: each offset lands on its own
// residue. Placing w(d) at index -d (mod n) turns it into a convolution,
// out = IFFT(FFT(q) FFT(w')) / (nx ny). The kernel spectrum depends only on
// (xi, dx, R, grid) and is kept between calls. The cost is a few FFTs
// instead of (2R)^2 multiply-adds per vertex; the result equals the direct
// sum up to rounding.
#include <complex>
#include <cstdint>

#include "core/fields2d.hpp"
#include "core/params2d.hpp"
#include "fd/kernels/workspace_grid2d.hpp"
#include "spectral/coefficient_cache.hpp"
#include "spectral/real_fft.hpp"

namespace kestrin {

class K0SpectralWorkspace2D : public WorkspaceGrid2D {
public:
    K0SpectralWorkspace2D(std::uint64_t nx, std::uint64_t ny);

    // q_lip of q_rot (on this workspace's grid) for a radius R >= 1 into
    // `out`, which takes q_rot's nx, ny and dx and may be q_rot itself.
    void apply(const QField2D& q_rot, double xi, std::int64_t radius, QField2D& out);

    // The half spectrum of component c (0: q1, 1: q2) of the q_rot of the
    // last apply, kept until the next one.
    const std::complex<double>* input_spectrum(int c) const { return input_hat_[c].data(); }

private:
    void build_kernel(spectral::FftBuffer<std::complex<double>>& kernel_hat, double xi, double dx, std::int64_t radius);

    spectral::RealFft2D fft_;
    // The kernel's spectrum, keyed on (xi, dx, radius).
    spectral::CoefficientCache<spectral::BitKey<double, double, std::int64_t>,
                               spectral::FftBuffer<std::complex<double>>>
        kernel_hat_;
    // One grid and one spectrum per component, so that the two components
    // can be transformed side by side.
    spectral::FftBuffer<double> real_[2];
    spectral::FftBuffer<std::complex<double>> spec_[2];
    spectral::FftBuffer<std::complex<double>> input_hat_[2];
};

}  // namespace kestrin
