#include "mesh/expansion.hpp"

#include <cmath>

namespace kestrin::mesh::expansion {

// Merge both expansions by magnitude and sweep with two_sum (the
// zero-eliminating fast expansion sum, valid in round-to-nearest).
std::size_t sum(std::size_t elen, const double* e, std::size_t flen, const double* f, double* h) {
    if (elen == 0) {
        for (std::size_t i = 0; i < flen; ++i) h[i] = f[i];
        return flen;
    }
    if (flen == 0) {
        for (std::size_t i = 0; i < elen; ++i) h[i] = e[i];
        return elen;
    }
    std::size_t ei = 0, fi = 0, hi = 0;
    auto next = [&]() {
        if (fi >= flen || (ei < elen && std::abs(e[ei]) <= std::abs(f[fi]))) return e[ei++];
        return f[fi++];
    };
    double q = next();
    double qnew, hh;
    while (ei < elen || fi < flen) {
        const double x = next();
        two_sum(q, x, qnew, hh);
        q = qnew;
        if (hh != 0.0) h[hi++] = hh;
    }
    if (q != 0.0 || hi == 0) h[hi++] = q;
    return hi;
}

std::size_t scale(std::size_t elen, const double* e, double b, double* h) {
    if (elen == 0 || b == 0.0) return 0;
    std::size_t hi = 0;
    double q, hh, p1, p0, sum_;
    two_product(e[0], b, q, hh);
    if (hh != 0.0) h[hi++] = hh;
    for (std::size_t i = 1; i < elen; ++i) {
        two_product(e[i], b, p1, p0);
        two_sum(q, p0, sum_, hh);
        if (hh != 0.0) h[hi++] = hh;
        two_sum(p1, sum_, q, hh);  // p1 dominates: a fast two-sum would do, this one is always exact
        if (hh != 0.0) h[hi++] = hh;
    }
    if (q != 0.0 || hi == 0) h[hi++] = q;
    return hi;
}

std::size_t product(std::size_t elen, const double* e, std::size_t flen, const double* f, double* h, double* tmp,
                    double* acc) {
    // Sum of e * f_i over the components of f; `h` and `acc` alternate as
    // the running total.
    std::size_t len = 0;
    double* cur = acc;
    double* other = h;
    for (std::size_t i = 0; i < flen; ++i) {
        const std::size_t tl = scale(elen, e, f[i], tmp);
        len = sum(len, cur, tl, tmp, other);
        double* s = cur;
        cur = other;
        other = s;
    }
    if (cur != h)
        for (std::size_t i = 0; i < len; ++i) h[i] = cur[i];
    return len;
}

}  // namespace kestrin::mesh::expansion
