#pragma once
// Preconditioned conjugate gradients for a symmetric system A x = b whose
// rows are free or fixed (identity rows holding boundary data), shared by the
// pinned Poisson solver and the implicit Frank solve of the Landau-de Gennes
// problem. The system is a type (the loop calls it directly, no virtual call
// per iteration):
//
//   void apply(const VectorXd& p, VectorXd& q) const;        q = A p
//   void precondition(const VectorXd& r, VectorXd& z) const; z = P r (z is not r)
//   void project(VectorXd& v) const;
//       v onto the subspace where A is definite: the zero-mean vectors for a
//       Laplacian without pins, a no-op for a definite system
//   double dot(const VectorXd& a, const VectorXd& b) const;
//       the inner product, summed in the order the system's results were
//       made with: Eigen's packet order (`a.dot(b)`) or `dot_in_order`.
//       Two orders give different last bits, so each user keeps its own.
//   const std::vector<std::uint8_t>& fixed() const;          1 per fixed row
//
// The rules, one for every system:
// - Right-hand side: read from ws.b, scaled and projected there in place.
// - Non-finite data: a right-hand side with a NaN or an infinity is not
//   iterated on; its free unknowns become NaN (fixed rows keep x) so that the
//   blow-up shows in the caller's state. A residual norm or p.Ap that is not
//   finite stops the loop at once, x holding the last iterate.
// - Scaling: when the largest |b_i| lies outside [2^-256, 2^256], b and the
//   warm start are multiplied by 2^-e, e = ilogb(max |b_i|), and the answer
//   by 2^e. Entry by entry through ldexp, so the scaling is exact (short of
//   subnormal entries) even when 2^-e itself is out of range: the products
//   r.z and p.Ap stay far from overflow (b = 1e200 squares to inf) and from
//   the breakdown bound (b = 1e-200 would look like a breakdown at once).
//   Ordinary data is never scaled and keeps its bits.
// - Stopping: ||r|| <= tol * max(||b||, kCgTiny), ||b|| after scaling and
//   projection, both norms overflow-safe (`safe_norm`).
// - Breakdown: |p.Ap| < kCgTiny while ||r|| is above the threshold ends the
//   loop with `broke_down`: x is not the solution.
// - Counting: an iteration counts once its product A p is formed; at most
//   `max_iterations` of them, the last iterate kept when the cap is reached.
// - Start: r = b - A x from a warm start (b when cold, x = 0), zero on fixed
//   rows, so the fixed rows of x are never changed by the loop.
// - Allocation: none once x and the workspace have the system's size.
#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include <Eigen/Core>

#include "core/internal_fault.hpp"
#include "dec/cg_outcome.hpp"
#include "dec/solve_poll.hpp"

namespace kestrin::dec {

// The floor of the stopping threshold and the smallest |p.Ap| the loop
// divides by; preconditioners take it as the smallest diagonal they invert.
inline constexpr double kCgTiny = 1e-300;

// Right-hand sides whose largest entry has a binary exponent past this (in
// either direction) are scaled before the iteration.
inline constexpr int kCgScaleExponent = 256;

// The work vectors of one solve: b (the right-hand side, written by the
// caller), the residual r, the preconditioned residual z, the direction p
// and q = A p. Callers running solves in parallel give each thread its own.
struct CgWorkspace {
    Eigen::VectorXd b, r, z, p, q;
    void resize(std::size_t n);
};

template <class S>
concept CgSystem = requires(const S& s, const Eigen::VectorXd& in, Eigen::VectorXd& out) {
    s.apply(in, out);
    s.precondition(in, out);
    s.project(out);
    { s.dot(in, in) } -> std::convertible_to<double>;
    { s.fixed() } -> std::convertible_to<const std::vector<std::uint8_t>&>;
};

// sum_i a_i b_i as one running sum in index order.
double dot_in_order(const Eigen::VectorXd& a, const Eigen::VectorXd& b);

// ||v|| from the plain sum of squares `sum_of_squares` of v (its bits when
// sqrt of it is finite); when that overflows for finite entries, recomputed
// as max|v_i| * sqrt(sum (v_i / max|v_i|)^2). Non-finite entries give a
// non-finite norm.
double safe_norm(const Eigen::VectorXd& v, double sum_of_squares);

// The power of two e by which b is scaled down (0: not scaled); see above.
int cg_scale_exponent(const Eigen::VectorXd& b);

// v_i = v_i * 2^e for every i, exact unless a result is subnormal.
void scale_by_power_of_two(Eigen::VectorXd& v, int e);

namespace pcg_detail {

// The loop proper from the residual in ws.r (already projected, zero on
// fixed rows), updating x.
template <CgSystem S>
CgOutcome iterate(const S& a, Eigen::VectorXd& x, CgWorkspace& ws, double threshold, std::size_t max_iterations,
                  SolvePoll* poll) {
    Eigen::VectorXd &r = ws.r, &z = ws.z, &p = ws.p, &q = ws.q;
    CgOutcome out;
    double rnorm = safe_norm(r, a.dot(r, r));
    if (!std::isfinite(rnorm)) {
        out.non_finite = true;
        return out;
    }
    if (rnorm <= threshold) return out;
    a.precondition(r, z);
    a.project(z);
    p = z;
    double rz = a.dot(r, z);
    while (out.iterations < max_iterations) {
        if (poll && poll->stop()) {
            out.cancelled = true;
            break;
        }
        a.apply(p, q);
        const double pq = a.dot(p, q);
        ++out.iterations;
        if (!std::isfinite(pq)) {
            out.non_finite = true;
            break;
        }
        // The residual is above the threshold here, so a p.Ap too small to
        // divide by is a breakdown, not convergence.
        if (std::abs(pq) < kCgTiny) {
            out.broke_down = true;
            break;
        }
        // alpha = r.z / p.Ap minimises the A-norm of the error along p; the
        // next direction is z + beta p with beta = r'.z' / r.z, A-conjugate
        // to the previous ones.
        const double alpha = rz / pq;
        x += alpha * p;
        r -= alpha * q;
        a.project(r);
        rnorm = safe_norm(r, a.dot(r, r));
        if (!std::isfinite(rnorm)) {
            out.non_finite = true;
            break;
        }
        if (rnorm <= threshold) break;
        a.precondition(r, z);
        a.project(z);
        const double rz_next = a.dot(r, z);
        p = z + (rz_next / rz) * p;
        rz = rz_next;
    }
    return out;
}

}  // namespace pcg_detail

// Solves A x = b for the right-hand side in ws.b (scaled and projected there
// in place) into x (its size n, that of ws.b; internal fault otherwise).
// With `warm`, x holds the starting iterate; without it x must be zero.
// `poll` is asked once per iteration; when it says stop, the loop ends
// (`cancelled`) with x at the last iterate.
template <CgSystem S>
CgOutcome pcg_solve(const S& a, Eigen::VectorXd& x, bool warm, double tol, std::size_t max_iterations, CgWorkspace& ws,
                    SolvePoll* poll = nullptr) {
    const Eigen::Index n = ws.b.size();
    const std::vector<std::uint8_t>& fixed = a.fixed();
    require(x.size() == n && static_cast<Eigen::Index>(fixed.size()) == n, "pcg: vector of the wrong length");
    ws.r.resize(n);
    ws.z.resize(n);
    ws.p.resize(n);
    ws.q.resize(n);
    if (!ws.b.allFinite()) {
        for (Eigen::Index i = 0; i < n; ++i)
            if (!fixed[static_cast<std::size_t>(i)]) x[i] = std::numeric_limits<double>::quiet_NaN();
        return CgOutcome{0, true};
    }
    const int e = cg_scale_exponent(ws.b);
    if (e != 0) {
        scale_by_power_of_two(ws.b, -e);
        if (warm) scale_by_power_of_two(x, -e);
    }
    a.project(ws.b);
    const double threshold = tol * std::max(safe_norm(ws.b, a.dot(ws.b, ws.b)), kCgTiny);
    if (warm) {
        a.apply(x, ws.q);
        ws.r = ws.b - ws.q;
    } else {
        ws.r = ws.b;
    }
    for (Eigen::Index i = 0; i < n; ++i)
        if (fixed[static_cast<std::size_t>(i)]) ws.r[i] = 0.0;
    a.project(ws.r);
    const CgOutcome out = pcg_detail::iterate(a, x, ws, threshold, max_iterations, poll);
    if (e != 0) scale_by_power_of_two(x, e);
    return out;
}

}  // namespace kestrin::dec
