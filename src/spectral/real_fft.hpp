#pragma once
// Real-to-complex FFTs of periodic grids of one to three dimensions.
//
// A real array of extents n0 x ... x n_{D-1} (last axis fastest) transforms
// into its half spectrum of n0 x ... x (n_{D-1}/2 + 1) complex modes: the
// last axis keeps the frequencies 0..n_{D-1}/2, and the modes above follow
// from Hermitian symmetry, F(-k) = conj F(k). Transforms are unnormalised
// in both directions: inverse(forward(f)) is n0 * ... * n_{D-1} times f.
#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "spectral/fft_buffer.hpp"
#include "spectral/plan_cache.hpp"

namespace kestrin::spectral {

// Handle on the cached forward and inverse plans of one shape; cheap to copy,
// and it keeps its plans alive after the cache has evicted them. A
// default-constructed handle belongs to the empty grid and refuses to run.
template <std::size_t D>
class RealFft {
    static_assert(D >= 1 && D <= 3, "real FFTs of one to three dimensions");

public:
    using Shape = std::array<std::uint64_t, D>;

    RealFft() = default;
    // Plans for the given extents (each from 1 to INT_MAX).
    explicit RealFft(const Shape& shape);
    // The same with the extents listed, e.g. RealFft<2>(nx, ny).
    template <class... N>
    requires(sizeof...(N) == D && (std::is_convertible_v<N, std::uint64_t> && ...)) explicit(D == 1) RealFft(N... n)
        : RealFft(Shape{static_cast<std::uint64_t>(n)...}) {}

    const Shape& shape() const { return shape_; }
    std::size_t real_size() const;
    // Modes along the last axis of the half spectrum, n_{D-1}/2 + 1.
    std::size_t spectrum_cols() const { return static_cast<std::size_t>(shape_[D - 1] / 2 + 1); }
    std::size_t spectrum_size() const;

    // F(k) = sum_x f(x) exp(-i k.x) over the grid, into the half spectrum.
    // `in` (real_size values) is not modified.
    void forward(const double* in, std::complex<double>* out) const;
    // f(x) = sum_k F(k) exp(+i k.x) over the Hermitian extension of the half
    // spectrum. `in` (spectrum_size values) is overwritten. The modes of the
    // last axis' frequency 0 and, for even n_{D-1}, n_{D-1}/2 hold both k and
    // -k; they must be Hermitian (see hermitian_part_of_self_mirror_columns).
    void inverse(std::complex<double>* in, double* out) const;

private:
    Shape shape_{};
    std::shared_ptr<const RealFftPlans> plans_;
};

using RealFft2D = RealFft<2>;

// Time of one real transform of n values on one core, for the parallel
// loop's grain: about 0.15 n log2 n ns (a 256^2 transform takes 0.1 to
// 0.2 ms here).
inline double real_fft_ns(std::size_t n) noexcept {
    double log2n = 0.0;
    for (std::size_t m = n; m > 1; m >>= 1) log2n += 1.0;
    return 0.15 * static_cast<double>(n) * log2n;
}

extern template class RealFft<1>;
extern template class RealFft<2>;
extern template class RealFft<3>;

}  // namespace kestrin::spectral
