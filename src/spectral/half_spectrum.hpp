#pragma once
// Symmetry of the half spectrum of a real 2D transform.
#include <complex>
#include <cstddef>
#include <cstdint>

namespace kestrin::spectral {

// The real part of the inverse transform of a spectrum U equals the inverse
// transform of its Hermitian part (U(k) + conj U(-k)) / 2. In the half
// spectrum of a real-to-complex layout (nx rows of ny/2 + 1 columns), the
// column c = 0 and, for even ny, the column c = ny/2 are their own mirror
// images in y: they hold both k = (i, c) and -k = (nx - i, c). The inverse
// real transform needs them Hermitian; this replaces each by its Hermitian
// part (a mode equal to its own mirror keeps its real part).
inline void hermitian_part_of_self_mirror_columns(std::complex<double>* s, std::uint64_t nx, std::uint64_t ny) {
    const std::size_t cols = static_cast<std::size_t>(ny / 2 + 1);
    const std::size_t last = ny % 2 == 0 ? static_cast<std::size_t>(ny / 2) : 0;
    for (std::size_t c : {std::size_t{0}, last}) {
        for (std::uint64_t i = 0; i <= nx / 2; ++i) {
            const std::uint64_t im = i == 0 ? 0 : nx - i;
            std::complex<double>& a = s[i * cols + c];
            std::complex<double>& b = s[im * cols + c];
            const std::complex<double> h = (a + std::conj(b)) * 0.5;
            a = h;
            b = std::conj(h);
        }
        if (last == 0) break;
    }
}

}  // namespace kestrin::spectral

namespace kestrin::spectral {

// The same for a real 3D transform (nx by ny by nz/2 + 1 modes): the planes
// c = 0 and, for even nz, c = nz/2 hold both k = (i, j, c) and
// -k = (-i, -j, c); each pair is replaced by its Hermitian part.
inline void hermitian_part_of_self_mirror_planes(std::complex<double>* s, std::uint64_t nx, std::uint64_t ny,
                                                 std::uint64_t nz) {
    const std::size_t cols = static_cast<std::size_t>(nz / 2 + 1);
    const std::size_t last = nz % 2 == 0 ? static_cast<std::size_t>(nz / 2) : 0;
    for (std::size_t c : {std::size_t{0}, last}) {
        for (std::uint64_t i = 0; i < nx; ++i) {
            const std::uint64_t im = i == 0 ? 0 : nx - i;
            for (std::uint64_t j = 0; j < ny; ++j) {
                const std::uint64_t jm = j == 0 ? 0 : ny - j;
                // Each pair once: visit (i, j) only when it is not after its mirror.
                if (im * ny + jm < i * ny + j) continue;
                std::complex<double>& a = s[(i * ny + j) * cols + c];
                std::complex<double>& b = s[(im * ny + jm) * cols + c];
                const std::complex<double> h = (a + std::conj(b)) * 0.5;
                a = h;
                b = std::conj(h);
            }
        }
        if (last == 0) break;
    }
}

}  // namespace kestrin::spectral
