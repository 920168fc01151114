/*
 * Computes periodic cubic spline moments by reducing the cyclic system to two tridiagonal solves
 * with unit off-diagonals.
 */
#include "mesh/spline.hpp"

#include "core/internal_fault.hpp"

namespace kestrin::mesh {

std::vector<double> thomas(std::span<const double> b, std::span<const double> d) {
    require(b.size() == d.size(), "thomas: diagonal and right-hand side differ in length");
    const std::size_t n = b.size();
    std::vector<double> c(n), dp(n), x(n);
    if (n == 0) return x;
    // Forward elimination: c[i] is the eliminated superdiagonal 1 / (b[i] - c[i-1]), then back
    // substitution. There is no pivoting, so the diagonal must stay dominant, as 4, 4.25 and 8 do.
    c[0] = 1.0 / b[0];
    dp[0] = d[0] / b[0];
    for (std::size_t i = 1; i < n; ++i) {
        const double den = b[i] - c[i - 1];
        c[i] = 1.0 / den;
        dp[i] = (d[i] - dp[i - 1]) / den;
    }
    x[n - 1] = dp[n - 1];
    for (std::size_t i = n - 1; i-- > 0;) x[i] = dp[i] - c[i] * x[i + 1];
    return x;
}

std::vector<double> spline_moments(std::span<const double> v) {
    const std::size_t n = v.size();
    if (n <= 2) return std::vector<double>(n, 0.0);
    std::vector<double> rhs(n);
    for (std::size_t i = 0; i < n; ++i) rhs[i] = 6.0 * (v[(i + n - 1) % n] - 2.0 * v[i] + v[(i + 1) % n]);
    // Sherman-Morrison: the cyclic matrix is a tridiagonal one (corners
    // moved onto the diagonal with gamma = -4) plus the rank-one u v^T with
    // u = (-4, 0, ..., 0, 1), v = (1, 0, ..., 0, -1/4).
    std::vector<double> b(n, 4.0);
    // 4 - gamma and 4 - 1/gamma for gamma = -4.
    b[0] = 8.0;
    b[n - 1] = 4.25;
    const std::vector<double> y = thomas(b, rhs);
    std::vector<double> u(n, 0.0);
    u[0] = -4.0;
    u[n - 1] = 1.0;
    const std::vector<double> z = thomas(b, u);
    // f = (v . y) / (1 + v . z); then m = y - f z solves the cyclic system.
    const double f = (y[0] - 0.25 * y[n - 1]) / (1.0 + z[0] - 0.25 * z[n - 1]);
    std::vector<double> m(n);
    for (std::size_t i = 0; i < n; ++i) m[i] = y[i] - f * z[i];
    return m;
}

}  // namespace kestrin::mesh
