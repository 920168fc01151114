#pragma once
// Flush-to-zero and denormals-are-zero for the length of a scope.
//
// A field relaxing towards the isotropic state decays geometrically and
// eventually holds subnormal numbers (below about 2.2e-308). x86 processors
// handle those in microcode, dozens of times slower than normal numbers, so a
// run that reaches them would slow down by an order of magnitude for values
// that carry no physics. With FTZ the result of an operation that would be
// subnormal is zero, and with DAZ a subnormal operand is read as zero;
// results change only where values were below about 1e-308.
//
// The guard sets both bits in the MXCSR register of the calling thread and
// restores the caller's whole register on every exit from the scope (also by
// an exception). The threads of the parallel loops take the MXCSR of the
// thread that starts the loop for the duration of a chunk (core/parallel).
#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace kestrin {

class FlushSubnormals {
public:
#if defined(__SSE2__)
    static constexpr std::uint32_t kBits = 0x8040u;  // FTZ (bit 15) and DAZ (bit 6)
    FlushSubnormals() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kBits); }
    ~FlushSubnormals() { _mm_setcsr(saved_); }
#else
    FlushSubnormals() noexcept {}
#endif
    FlushSubnormals(const FlushSubnormals&) = delete;
    FlushSubnormals& operator=(const FlushSubnormals&) = delete;

private:
#if defined(__SSE2__)
    std::uint32_t saved_;
#endif
};

// The floating-point control state of the calling thread, carried to another
// thread for the length of a scope there and restored after it.
class FpControl {
public:
#if defined(__SSE2__)
    static FpControl current() noexcept { return FpControl(_mm_getcsr()); }
#else
    static FpControl current() noexcept { return FpControl(0); }
#endif

    // Applies this state to the calling thread until the scope ends.
    class Scope {
    public:
#if defined(__SSE2__)
        explicit Scope(FpControl c) noexcept : saved_(_mm_getcsr()) {
            if (c.csr_ != saved_) _mm_setcsr(c.csr_);
        }
        ~Scope() {
            if (_mm_getcsr() != saved_) _mm_setcsr(saved_);
        }
#else
        explicit Scope(FpControl) noexcept {}
#endif
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
#if defined(__SSE2__)
        std::uint32_t saved_;
#endif
    };

private:
    explicit FpControl(std::uint32_t csr) noexcept : csr_(csr) {}
    [[maybe_unused]] std::uint32_t csr_;
};

}  // namespace kestrin
