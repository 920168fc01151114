#pragma once
// Floating-point expansion arithmetic: a real number held exactly as a sum of
// non-overlapping doubles in increasing magnitude. Each operation writes into
// a caller's buffer and returns the length, zero components dropped.
#include <cstddef>

namespace kestrin::mesh::expansion {

// a + b = x + y exactly, x the rounded sum.
inline void two_sum(double a, double b, double& x, double& y) {
    x = a + b;
    const double bv = x - a;
    const double av = x - bv;
    y = (a - av) + (b - bv);
}

inline void two_diff(double a, double b, double& x, double& y) {
    x = a - b;
    const double bv = a - x;
    const double av = x + bv;
    y = (a - av) + (bv - b);
}

// Dekker's split into two halves of 26 bits: no fused multiply-add needed.
inline void split(double a, double& hi, double& lo) {
    constexpr double kSplitter = 134217729.0;  // 2^27 + 1
    const double c = kSplitter * a;
    const double big = c - a;
    hi = c - big;
    lo = a - hi;
}

// a * b = x + y exactly.
inline void two_product(double a, double b, double& x, double& y) {
    x = a * b;
    double ahi, alo, bhi, blo;
    split(a, ahi, alo);
    split(b, bhi, blo);
    const double err1 = x - ahi * bhi;
    const double err2 = err1 - alo * bhi;
    const double err3 = err2 - ahi * blo;
    y = alo * blo - err3;
}

// h = e + f (zero components eliminated); returns the length of h.
std::size_t sum(std::size_t elen, const double* e, std::size_t flen, const double* f, double* h);
// h = e * b.
std::size_t scale(std::size_t elen, const double* e, double b, double* h);
// h = e * f, using `tmp` (length 2 elen) and `acc` (length 2 elen flen) as scratch.
std::size_t product(std::size_t elen, const double* e, std::size_t flen, const double* f, double* h, double* tmp,
                    double* acc);
// Sign of the value: the sign of its largest component.
inline int sign(std::size_t len, const double* e) {
    if (len == 0) return 0;
    const double top = e[len - 1];
    return top > 0.0 ? 1 : top < 0.0 ? -1 : 0;
}

}  // namespace kestrin::mesh::expansion
