// Floors of the 2D benchmark cases: what a step cannot go below on one core.
//
//   floor2d N [rounds]
//
// prints, for an N x N grid, one line per case: its name, the floor in
// microseconds, and what it is made of. An FFT step's floor is the real
// transforms it makes, timed here with the project's own cached plans (the
// same FFTW_ESTIMATE plans the steps run), plus one pass of the flow
// right-hand side, timed as it is (on the thread count of OMP_NUM_THREADS;
// run with OMP_NUM_THREADS=1 for the one-core floor). The dry step is bound by
// arithmetic: 148 floating-point operations per vertex at the no-FMA peak of
// one core, kPeakFlops, an assumption about the machine given on the command
// line as a third argument when it differs.
#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "best_seconds.hpp"
#include "core/fields2d.hpp"
#include "core/params2d.hpp"
#include "fd/kernels/beris_edwards2d.hpp"
#include "spectral/fft_buffer.hpp"
#include "spectral/real_fft.hpp"

using namespace kestrin;
using namespace kestrin::spectral;

namespace {

constexpr double kDryFlopsPerVertex = 148.0;
constexpr double kPeakFlops = 50e9;  // one core, AVX-512 mul and add, no FMA

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: floor2d N [rounds] [peak_flops]\n");
        return 2;
    }
    const auto n = static_cast<std::uint64_t>(std::strtoull(argv[1], nullptr, 10));
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    const double peak = argc > 3 ? std::atof(argv[3]) : kPeakFlops;
    if (n < 2 || rounds < 1 || !(peak > 0)) return 2;

    const RealFft2D fft(n, n);
    FftBuffer<double> real(fft.real_size());
    FftBuffer<std::complex<double>> spectrum(fft.spectrum_size()), spectrum_copy(fft.spectrum_size());
    for (std::size_t k = 0; k < real.size(); ++k) real.data()[k] = std::cos(0.37 * static_cast<double>(k));
    // The inverse overwrites its input: each call starts from a fresh copy,
    // and the copy is timed alone and taken off.
    fft.forward(real.data(), spectrum.data());
    const double t_fwd = best_seconds([&] { fft.forward(real.data(), spectrum.data()); }, rounds);
    const double t_copy =
        best_seconds([&] { std::copy_n(spectrum.data(), spectrum.size(), spectrum_copy.data()); }, rounds);
    const double t_inv = std::max(0.0, best_seconds(
                                           [&] {
                                               std::copy_n(spectrum.data(), spectrum.size(), spectrum_copy.data());
                                               fft.inverse(spectrum_copy.data(), real.data());
                                           },
                                           rounds) -
                                           t_copy);

    const ActiveNematicParams p = ActiveNematicParams::default_test();
    const QField2D q = QField2D::random_perturbation(n, n, 1.0, 0.1, 5);
    const VelocityField2D u = VelocityField2D::zeros(n, n, 1.0);
    std::vector<double> rhs(q.size());
    const double t_rhs = best_seconds([&] { beris_edwards_rhs_into(q, &u, p, rhs); }, rounds);

    auto line = [&](const char* name, int fwd, int inv, bool with_rhs, const char* what) {
        const double s = fwd * t_fwd + inv * t_inv + (with_rhs ? t_rhs : 0.0);
        std::printf("%-8s %10.1f  %s\n", name, s * 1e6, what);
    };
    std::printf("# n=%llu forward %.1f us, inverse %.1f us, flow rhs %.1f us\n", static_cast<unsigned long long>(n),
                t_fwd * 1e6, t_inv * 1e6, t_rhs * 1e6);
    const double dry = kDryFlopsPerVertex * static_cast<double>(n * n) / peak;
    std::printf("%-8s %10.1f  %.0f flop/vertex at %.0f GFLOP/s\n", "dry", dry * 1e6, kDryFlopsPerVertex, peak * 1e-9);
    line("hydro", 2, 2, true, "2 forward + 2 inverse + flow rhs");
    // The Stokes solve of a BECH step takes its spectra of q from the K0 map
    // of the step before (default parameters: no backflow, uniform activity),
    // and the Cahn-Hilliard step its spectrum of phi from the step before.
    line("bech", 3, 5, true, "3 forward + 5 inverse + flow rhs");
    line("stokes", 2, 2, false, "2 forward + 2 inverse");
    line("k0", 2, 2, false, "2 forward + 2 inverse");
    line("ch", 2, 1, false, "2 forward + 1 inverse");
    return 0;
}
