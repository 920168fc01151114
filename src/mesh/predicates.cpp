#include "mesh/predicates.hpp"

#include <cmath>

#include "mesh/expansion.hpp"

namespace kestrin::mesh {

namespace {

namespace ex = expansion;

// Half an ulp of 1, and the forward error bounds of the plain evaluations
// relative to their permanents (compile-time constants: no initialisation
// step, so any number of threads may call in at once).
constexpr double kEps = 0x1p-53;
constexpr double kOrientBound = (3.0 + 16.0 * kEps) * kEps;
constexpr double kIncircleBound = (10.0 + 96.0 * kEps) * kEps;

struct Diff {
    double v[2];
    std::size_t n;
};
// a - b as an exact two-component expansion.
Diff diff(double a, double b) {
    Diff d;
    double x, y;
    ex::two_diff(a, b, x, y);
    d.n = 0;
    if (y != 0.0) d.v[d.n++] = y;
    if (x != 0.0 || d.n == 0) d.v[d.n++] = x;
    return d;
}

// p*q - r*s exactly; h needs 16 entries.
std::size_t cross_exact(const Diff& p, const Diff& q, const Diff& r, const Diff& s, double* h) {
    double tmp[4], acc[8], a[8], b[8];
    const std::size_t na = ex::product(p.n, p.v, q.n, q.v, a, tmp, acc);
    std::size_t nb = ex::product(r.n, r.v, s.n, s.v, b, tmp, acc);
    for (std::size_t i = 0; i < nb; ++i) b[i] = -b[i];
    return ex::sum(na, a, nb, b, h);
}

// p*p + q*q exactly; h needs 16 entries.
std::size_t lift_exact(const Diff& p, const Diff& q, double* h) {
    double tmp[4], acc[8], a[8], b[8];
    const std::size_t na = ex::product(p.n, p.v, p.n, p.v, a, tmp, acc);
    const std::size_t nb = ex::product(q.n, q.v, q.n, q.v, b, tmp, acc);
    return ex::sum(na, a, nb, b, h);
}

int orient_exact(dec::Point2 a, dec::Point2 b, dec::Point2 c) {
    double h[16];
    const std::size_t n = cross_exact(diff(a.x, c.x), diff(b.y, c.y), diff(a.y, c.y), diff(b.x, c.x), h);
    return ex::sign(n, h);
}

int incircle_exact(dec::Point2 a, dec::Point2 b, dec::Point2 c, dec::Point2 d) {
    const Diff adx = diff(a.x, d.x), ady = diff(a.y, d.y);
    const Diff bdx = diff(b.x, d.x), bdy = diff(b.y, d.y);
    const Diff cdx = diff(c.x, d.x), cdy = diff(c.y, d.y);
    // det = alift (bdx cdy - cdx bdy) + blift (cdx ady - adx cdy) + clift (adx bdy - bdx ady)
    double minor[16], lift[16], tmp[32], acc[512];
    double ta[512], tb[512], tc[512], tab[1024], total[1536];
    std::size_t nm = cross_exact(bdx, cdy, cdx, bdy, minor);
    std::size_t nl = lift_exact(adx, ady, lift);
    const std::size_t na = ex::product(nl, lift, nm, minor, ta, tmp, acc);
    nm = cross_exact(cdx, ady, adx, cdy, minor);
    nl = lift_exact(bdx, bdy, lift);
    const std::size_t nb = ex::product(nl, lift, nm, minor, tb, tmp, acc);
    nm = cross_exact(adx, bdy, bdx, ady, minor);
    nl = lift_exact(cdx, cdy, lift);
    const std::size_t nc = ex::product(nl, lift, nm, minor, tc, tmp, acc);
    const std::size_t nab = ex::sum(na, ta, nb, tb, tab);
    const std::size_t n = ex::sum(nab, tab, nc, tc, total);
    return ex::sign(n, total);
}

int sign_of(double v) { return v > 0.0 ? 1 : v < 0.0 ? -1 : 0; }

}  // namespace

int orient2d(dec::Point2 a, dec::Point2 b, dec::Point2 c) {
    const double left = (a.x - c.x) * (b.y - c.y);
    const double right = (a.y - c.y) * (b.x - c.x);
    const double det = left - right;
    // Products of opposite signs (or a zero one) cannot cancel: the rounded
    // difference has the right sign.
    if (left > 0.0) {
        if (right <= 0.0) return sign_of(det);
    } else if (left < 0.0) {
        if (right >= 0.0) return sign_of(det);
    } else {
        return sign_of(det);
    }
    const double bound = kOrientBound * (std::abs(left) + std::abs(right));
    if (det >= bound || -det >= bound) return sign_of(det);
    return orient_exact(a, b, c);
}

int incircle(dec::Point2 a, dec::Point2 b, dec::Point2 c, dec::Point2 d) {
    const double adx = a.x - d.x, ady = a.y - d.y;
    const double bdx = b.x - d.x, bdy = b.y - d.y;
    const double cdx = c.x - d.x, cdy = c.y - d.y;
    const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
    const double alift = adx * adx + ady * ady;
    const double cdxady = cdx * ady, adxcdy = adx * cdy;
    const double blift = bdx * bdx + bdy * bdy;
    const double adxbdy = adx * bdy, bdxady = bdx * ady;
    const double clift = cdx * cdx + cdy * cdy;
    const double det = alift * (bdxcdy - cdxbdy) + blift * (cdxady - adxcdy) + clift * (adxbdy - bdxady);
    const double permanent = (std::abs(bdxcdy) + std::abs(cdxbdy)) * alift +
                             (std::abs(cdxady) + std::abs(adxcdy)) * blift +
                             (std::abs(adxbdy) + std::abs(bdxady)) * clift;
    const double bound = kIncircleBound * permanent;
    if (det > bound || -det > bound) return sign_of(det);
    return incircle_exact(a, b, c, d);
}

}  // namespace kestrin::mesh
