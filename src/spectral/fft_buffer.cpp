/*
 * Wraps the FFT library's allocator: a failed allocation throws bad_alloc, and freeing null does
 * nothing.
 */
#include "spectral/fft_buffer.hpp"

#include <fftw3.h>

#include <new>

namespace kestrin::spectral::detail {

void* fft_alloc(std::size_t bytes) {
    void* p = fftw_malloc(bytes);
    if (!p) throw std::bad_alloc();
    return p;
}

void fft_free(void* p) noexcept {
    if (p) fftw_free(p);
}

}  // namespace kestrin::spectral::detail
