// Floors of the 3D benchmark cases: what a step cannot go below on one and on
// two cores.
//
//   floor3d N [rounds] [measure]
//
// prints, for an N x N x N grid, one line per case and thread count: its name
// and the thread count ("bech3d/2"), the floor in microseconds, and what it is
// made of.
//
// - bech3d: the real transforms of one BECH step, 4 forward and 4 inverse
//   (the three force components and the Cahn-Hilliard nonlinear part
//   forward, the three velocity components and phi back; phi's own spectrum
//   is carried from the step before). They are timed with the project's own
//   cached FFTW_ESTIMATE plans, the plans the step runs, as the step runs
//   them: the four forward transforms as one parallel loop of four chunks,
//   then the four inverse ones, so that on two threads each thread takes
//   two.
// - dry3d: the bytes a dry step must move, a copy of 5N doubles (5N read, 5N
//   written); on two threads each thread copies one half.
//
// With "measure", FFTW_MEASURE plans of the same shape are made and timed as
// well, and the line "# measure ..." says whether they give the same bits as
// the estimating plans. They do not in general: the measuring planner picks
// among algorithms by timing them, and each algorithm rounds differently, so
// the bits of a result would depend on how busy the machine was when the plan
// was made. That is why the library keeps FFTW_ESTIMATE (spectral/plan_cache.hpp).
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "best_seconds.hpp"
#include "core/parallel.hpp"
#include "spectral/fft_buffer.hpp"
#include "spectral/real_fft.hpp"

using namespace kestrin;
using namespace kestrin::spectral;

namespace {

using cplx = std::complex<double>;

// Buffers of one transform: the real array, its spectrum and a copy the
// inverse consumes (the inverse overwrites its input).
struct Lane {
    FftBuffer<double> real;
    FftBuffer<cplx> spectrum, consumed;
    Lane(const RealFft<3>& fft, double phase)
        : real(fft.real_size()), spectrum(fft.spectrum_size()), consumed(fft.spectrum_size()) {
        for (std::size_t k = 0; k < real.size(); ++k) real[k] = std::cos(phase * static_cast<double>(k));
        fft.forward(real.data(), spectrum.data());
    }
};

// A round of one transform per lane, forward or inverse (the inverse's
// input copies timed alone and taken off), one lane per chunk of one
// parallel loop, on the given thread count.
struct TransformTimes {
    double forward, inverse;
};

TransformTimes time_transforms(const RealFft<3>& fft, std::vector<Lane>& lanes, std::size_t threads, int rounds) {
    set_parallel_threads(threads);
    const std::size_t k = lanes.size();
    auto each = [&](auto&& body) {
        parallel_for_chunk_count(k, k, [&](const Chunk& c) noexcept {
            for (std::size_t i = c.begin; i < c.end; ++i) body(lanes[i]);
        });
    };
    const double fwd =
        best_seconds([&] { each([&](Lane& l) { fft.forward(l.real.data(), l.spectrum.data()); }); }, rounds);
    auto copy = [](Lane& l) { std::memcpy(l.consumed.data(), l.spectrum.data(), l.spectrum.size() * sizeof(cplx)); };
    const double t_copy = best_seconds([&] { each(copy); }, rounds);
    const double inv = best_seconds(
        [&] {
            each([&](Lane& l) {
                copy(l);
                fft.inverse(l.consumed.data(), l.real.data());
            });
        },
        rounds);
    return {fwd, std::max(0.0, inv - t_copy)};
}

// A copy of 5N doubles, on one thread or split in halves over two.
double time_copy(const std::vector<double>& from, std::vector<double>& to, std::size_t threads, int rounds) {
    set_parallel_threads(threads);
    const std::size_t n = from.size();
    return best_seconds(
        [&] {
            parallel_for_chunk_count(threads, threads, [&](const Chunk& c) noexcept {
                const std::size_t b = n * c.begin / threads, e = n * c.end / threads;
                std::memcpy(to.data() + b, from.data() + b, (e - b) * sizeof(double));
            });
        },
        rounds);
}

// FFTW_MEASURE plans of the same shape, on the same kind of arrays: their
// times and whether they reproduce the estimating plans' bits.
void report_measure(const RealFft<3>& fft, int n, int rounds) {
    Lane a(fft, 0.37);
    FftBuffer<cplx> out_hat(fft.spectrum_size()), work(fft.spectrum_size());
    FftBuffer<double> back(fft.real_size()), back_est(fft.real_size());
    const int dims[3] = {n, n, n};
    auto* s = reinterpret_cast<fftw_complex*>(work.data());
    // Planning with FFTW_MEASURE overwrites the arrays: plan first, fill after.
    fftw_plan fwd = fftw_plan_dft_r2c(3, dims, back.data(), s, FFTW_MEASURE);
    fftw_plan inv = fftw_plan_dft_c2r(3, dims, s, back.data(), FFTW_MEASURE | FFTW_DESTROY_INPUT);
    if (!fwd || !inv) {
        std::printf("# measure: the planner refused the shape\n");
        return;
    }
    fftw_execute_dft_r2c(fwd, a.real.data(), reinterpret_cast<fftw_complex*>(out_hat.data()));
    const bool same_forward = std::memcmp(out_hat.data(), a.spectrum.data(), out_hat.size() * sizeof(cplx)) == 0;
    std::memcpy(work.data(), a.spectrum.data(), work.size() * sizeof(cplx));
    fftw_execute_dft_c2r(inv, s, back.data());
    std::memcpy(work.data(), a.spectrum.data(), work.size() * sizeof(cplx));
    fft.inverse(work.data(), back_est.data());
    const bool same_inverse = std::memcmp(back.data(), back_est.data(), back.size() * sizeof(double)) == 0;
    const double t_fwd = best_seconds(
        [&] { fftw_execute_dft_r2c(fwd, a.real.data(), reinterpret_cast<fftw_complex*>(out_hat.data())); }, rounds);
    const double t_copy =
        best_seconds([&] { std::memcpy(work.data(), a.spectrum.data(), work.size() * sizeof(cplx)); }, rounds);
    const double t_inv = best_seconds(
                             [&] {
                                 std::memcpy(work.data(), a.spectrum.data(), work.size() * sizeof(cplx));
                                 fftw_execute_dft_c2r(inv, s, back.data());
                             },
                             rounds) -
                         t_copy;
    std::printf(
        "# measure plans (one thread): forward %.1f us, inverse %.1f us; same bits as estimate: forward %s, "
        "inverse %s\n",
        t_fwd * 1e6, std::max(0.0, t_inv) * 1e6, same_forward ? "yes" : "no", same_inverse ? "yes" : "no");
    fftw_destroy_plan(fwd);
    fftw_destroy_plan(inv);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: floor3d N [rounds] [measure]\n");
        return 2;
    }
    const auto n = static_cast<std::uint64_t>(std::strtoull(argv[1], nullptr, 10));
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    const bool measure = argc > 3 && std::strcmp(argv[3], "measure") == 0;
    if (n < 2 || n > 1024 || rounds < 1) return 2;

    const RealFft<3> fft(n, n, n);
    std::vector<Lane> lanes;
    for (double phase : {0.37, 0.53, 0.71, 0.89}) lanes.emplace_back(fft, phase);
    const std::size_t values = 5 * fft.real_size();
    std::vector<double> from(values), to(values);
    for (std::size_t k = 0; k < values; ++k) from[k] = static_cast<double>(k % 1000) * 1e-3;

    std::printf("# n=%llu, FFTW_ESTIMATE plans; 5N doubles = %.1f MiB\n", static_cast<unsigned long long>(n),
                static_cast<double>(values * sizeof(double)) / (1 << 20));
    for (std::size_t threads : {std::size_t{1}, std::size_t{2}}) {
        const TransformTimes t = time_transforms(fft, lanes, threads, rounds);
        const double copy = time_copy(from, to, threads, rounds);
        const double bytes = 2.0 * static_cast<double>(values * sizeof(double));
        std::printf("# %zu thread%s: four transforms: forward %.1f us, inverse %.1f us; copy %.1f us (%.2f GB/s)\n",
                    threads, threads == 1 ? "" : "s", t.forward * 1e6, t.inverse * 1e6, copy * 1e6,
                    bytes / copy * 1e-9);
        std::printf("bech3d/%zu %10.1f  4 forward + 4 inverse transforms%s\n", threads, (t.forward + t.inverse) * 1e6,
                    threads == 1 ? "" : ", two per thread");
        std::printf("dry3d/%zu %11.1f  copy of 5N doubles%s\n", threads, copy * 1e6,
                    threads == 1 ? "" : ", a half per thread");
    }
    set_parallel_threads(0);
    if (measure) report_measure(fft, static_cast<int>(n), rounds);
    return 0;
}
