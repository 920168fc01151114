/*
 * Solves small dense systems and takes determinants by Gaussian elimination with partial pivoting.
 * dense_solve copies A and b into one augmented n x (n+1) row-major array, and
 * dense_solve_in_place eliminates and back-substitutes in that array. dense_determinant uses
 * closed forms up to n = 3 and otherwise eliminates on a copy, tracking the sign of each row swap.
 */
#include "dec/dense.hpp"

#include <cmath>
#include <utility>

#include "core/internal_fault.hpp"

namespace kestrin::dec {

namespace {
// A pivot smaller than this in magnitude counts as zero: the solve fails and the determinant is 0.
constexpr double kPivotFloor = 1e-30;

// Row with the largest |entry| in column k among rows k..n-1; a later row
// wins only when strictly larger, so ties keep the upper row.
std::size_t pivot_row(const std::vector<double>& m, std::size_t cols, std::size_t n, std::size_t k) {
    std::size_t best = k;
    for (std::size_t i = k + 1; i < n; ++i)
        if (std::abs(m[i * cols + k]) > std::abs(m[best * cols + k])) best = i;
    return best;
}
}  // namespace

bool dense_solve_in_place(double* m, std::size_t n, double* x) {
    const std::size_t cols = n + 1;
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t p = k;
        for (std::size_t i = k + 1; i < n; ++i)
            if (std::abs(m[i * cols + k]) > std::abs(m[p * cols + k])) p = i;
        // The largest remaining entry is checked, so failure means the whole column below the
        // diagonal is under 1e-30.
        if (std::abs(m[p * cols + k]) < kPivotFloor) return false;
        if (p != k)
            for (std::size_t j = 0; j < cols; ++j) std::swap(m[p * cols + j], m[k * cols + j]);
        // Entries left of column k in rows below are not rewritten; back substitution reads only j
        // > i and the diagonal.
        for (std::size_t i = k + 1; i < n; ++i) {
            const double f = m[i * cols + k] / m[k * cols + k];
            for (std::size_t j = k; j < cols; ++j) m[i * cols + j] -= f * m[k * cols + j];
        }
    }
    // Back substitution: x_i = (b_i - sum_{j>i} A_ij x_j) / A_ii.
    for (std::size_t i = n; i-- > 0;) {
        double s = m[i * cols + n];
        for (std::size_t j = i + 1; j < n; ++j) s -= m[i * cols + j] * x[j];
        x[i] = s / m[i * cols + i];
    }
    return true;
}

std::optional<std::vector<double>> dense_solve(std::span<const double> a, std::span<const double> b, std::size_t n) {
    // For n = 0 the loops do nothing and the result is an empty vector.
    require(a.size() >= n * n && b.size() >= n, "dense_solve: array smaller than n");
    const std::size_t cols = n + 1;
    std::vector<double> m(n * cols);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) m[i * cols + j] = a[i * n + j];
        m[i * cols + n] = b[i];
    }
    std::vector<double> x(n);
    if (!dense_solve_in_place(m.data(), n, x.data())) return std::nullopt;
    return x;
}

double dense_determinant(std::span<const double> a, std::size_t n) {
    require(a.size() >= n * n, "dense_determinant: array smaller than n");
    // The empty product, so a 0 x 0 matrix has determinant 1.
    if (n == 0) return 1.0;
    if (n == 1) return a[0];
    // Row-major 2 x 2: a = {1, 2, 3, 4} gives 1*4 - 2*3 = -2.
    if (n == 2) return a[0] * a[3] - a[1] * a[2];
    if (n == 3)
        return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
               a[2] * (a[3] * a[7] - a[4] * a[6]);
    std::vector<double> m(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n * n));
    double sign = 1.0;
    double det = 1.0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t p = pivot_row(m, n, n, k);
        if (std::abs(m[p * n + k]) < kPivotFloor) return 0.0;
        if (p != k) {
            for (std::size_t j = 0; j < n; ++j) std::swap(m[p * n + j], m[k * n + j]);
            // Each row swap flips the sign of the determinant.
            sign = -sign;
        }
        for (std::size_t i = k + 1; i < n; ++i) {
            const double f = m[i * n + k] / m[k * n + k];
            for (std::size_t j = k; j < n; ++j) m[i * n + j] -= f * m[k * n + j];
        }
        det *= m[k * n + k];
    }
    return det * sign;
}

}  // namespace kestrin::dec
