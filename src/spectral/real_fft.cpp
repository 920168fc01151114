/*
 * Checks a grid's extents once at construction and keeps shared plans from real_fft_plans; forward
 * and inverse then run those plans through FFTW's new-array execute calls on caller arrays, whose
 * alignment must match what the plans were made for. The size queries are derived from the stored
 * shape alone.
 */
#include "spectral/real_fft.hpp"

#include <fftw3.h>

#include <climits>
#include <limits>

#include "core/internal_fault.hpp"

namespace kestrin::spectral {
namespace {

// FFTW's new-array execute functions need arrays aligned like those used to plan, and an alignment
// class of 0 is that of FFTW-allocated memory.
void require_aligned(const void* p) {
    require(fftw_alignment_of(static_cast<double*>(const_cast<void*>(p))) == 0,
            "FFT array is not aligned as planned (allocate it with FftBuffer)");
}

}  // namespace

template <std::size_t D>
RealFft<D>::RealFft(const Shape& shape) : shape_(shape) {
    // Every extent fits an int, and the spectrum (the larger array in bytes)
    // must be addressable, which a product of three such extents may not be.
    std::size_t n = 1;
    constexpr std::size_t limit = std::numeric_limits<std::size_t>::max() / sizeof(std::complex<double>);
    for (std::uint64_t e : shape) {
        require(e >= 1 && e <= INT_MAX, "FFT grid size out of range");
        // Testing n <= limit / e before multiplying keeps n * e from wrapping; with 64-bit size_t
        // the limit is 2^60 elements, so three extents of 2^21 are refused.
        require(n <= limit / e, "FFT grid too large");
        n *= static_cast<std::size_t>(e);
    }
    plans_ = real_fft_plans(shape_);
}

template <std::size_t D>
std::size_t RealFft<D>::real_size() const {
    std::size_t n = 1;
    for (std::uint64_t e : shape_) n *= static_cast<std::size_t>(e);
    return n;
}

template <std::size_t D>
std::size_t RealFft<D>::spectrum_size() const {
    // A default handle has zero extents, where spectrum_cols would still give 0 / 2 + 1 = 1, so
    // the missing plans decide the 0 instead.
    if (!plans_) return 0;
    std::size_t n = spectrum_cols();
    // All axes but the last are kept whole, so a 4 by 6 grid gives 4 * (6 / 2 + 1) = 16 modes.
    for (std::size_t a = 0; a + 1 < D; ++a) n *= static_cast<std::size_t>(shape_[a]);
    return n;
}

template <std::size_t D>
void RealFft<D>::forward(const double* in, std::complex<double>* out) const {
    require(plans_ != nullptr, "FFT of an empty grid");
    require_aligned(in);
    require_aligned(out);
    // An out-of-place real-to-complex plan preserves its input.
    fftw_execute_dft_r2c(plans_->forward(), const_cast<double*>(in), reinterpret_cast<fftw_complex*>(out));
}

template <std::size_t D>
void RealFft<D>::inverse(std::complex<double>* in, double* out) const {
    require(plans_ != nullptr, "FFT of an empty grid");
    require_aligned(in);
    require_aligned(out);
    fftw_execute_dft_c2r(plans_->inverse(), reinterpret_cast<fftw_complex*>(in), out);
}

// These instantiations back the extern template declarations in the header.
template class RealFft<1>;
template class RealFft<2>;
template class RealFft<3>;

}  // namespace kestrin::spectral
