/*
 * Non-template helpers of the conjugate gradient loop: workspace sizing, an inner product in fixed
 * index order, an overflow-safe norm and exact power-of-two rescaling of the right-hand side.
 */
#include "dec/pcg.hpp"

namespace kestrin::dec {

void CgWorkspace::resize(std::size_t n) {
    const auto m = static_cast<Eigen::Index>(n);
    b.resize(m);
    r.resize(m);
    z.resize(m);
    p.resize(m);
    q.resize(m);
}

double dot_in_order(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    double s = 0.0;
    for (Eigen::Index i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

double safe_norm(const Eigen::VectorXd& v, double sum_of_squares) {
    const double plain = std::sqrt(sum_of_squares);
    if (std::isfinite(plain)) return plain;
    double big = 0.0;
    for (const double x : v) {
        if (!std::isfinite(x)) return plain;
        big = std::max(big, std::abs(x));
    }
    // Every (x / big)^2 is at most 1, so the sum cannot overflow.
    double s = 0.0;
    // Example: v = (1e200, 1e200) has a sum of squares of inf; big = 1e200 and s = 2, giving 1e200
    // * sqrt(2).
    for (const double x : v) s += (x / big) * (x / big);
    return big * std::sqrt(s);
}

int cg_scale_exponent(const Eigen::VectorXd& b) {
    double big = 0.0;
    for (const double x : b) big = std::max(big, std::abs(x));
    if (big == 0.0) return 0;
    const int e = std::ilogb(big);
    // Example: max |b_i| = 1e-200 has ilogb -665, below -256, so e = -665; max |b_i| = 1e6 gives
    // 0.
    return (e > kCgScaleExponent || e < -kCgScaleExponent) ? e : 0;
}

void scale_by_power_of_two(Eigen::VectorXd& v, int e) {
    for (double& x : v) x = std::ldexp(x, e);
}

}  // namespace kestrin::dec
