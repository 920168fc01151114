/*
 * Builds an incomplete Cholesky factor on the lower triangle's sparsity pattern.
 * LowerRows::assemble sorts (row, col, value) triples into lower rows that each end with their
 * diagonal. try_factor computes L in place on that pattern, with the diagonal scaled by 1 + alpha.
 * factor retries with growing alpha until a factor succeeds, and apply solves L L^T z = r by
 * forward then backward substitution on the same row storage.
 */
#include "dec/ichol.hpp"

#include <algorithm>
#include <cmath>

#include "core/internal_fault.hpp"

namespace kestrin::dec {

LowerRows LowerRows::assemble(std::size_t n, std::span<const MatrixTriple> triples) {
    // Bucket the lower entries by row (a counting sort), then order each row
    // by column; equal columns keep their input order, so duplicates are
    // summed in the order given.
    std::vector<std::size_t> count(n + 1, 0);
    for (const MatrixTriple& t : triples) {
        require(t.row < n && t.col < n, "matrix entry index out of bounds");
        // Entries above the diagonal are counted out here and never read again.
        if (t.row >= t.col) ++count[t.row + 1];
    }
    for (std::size_t i = 0; i < n; ++i) count[i + 1] += count[i];
    std::vector<MatrixTriple> bucket(count[n]);
    {
        std::vector<std::size_t> fill(count.begin(), count.end() - 1);
        for (const MatrixTriple& t : triples)
            if (t.row >= t.col) bucket[fill[t.row]++] = t;
    }
    LowerRows a;
    a.n = n;
    a.start.assign(n + 1, 0);
    a.diag.assign(n, 0.0);
    a.col.reserve(count[n] + n);
    a.value.reserve(count[n] + n);
    const auto by_col = [](const MatrixTriple& x, const MatrixTriple& y) { return x.col < y.col; };
    for (std::size_t i = 0; i < n; ++i) {
        const auto first = bucket.begin() + static_cast<std::ptrdiff_t>(count[i]);
        const auto last = bucket.begin() + static_cast<std::ptrdiff_t>(count[i + 1]);
        std::stable_sort(first, last, by_col);
        bool has_diag = false;
        for (auto it = first; it != last; ++it) {
            // The it != first guard keeps a row's first entry from merging into the previous row's
            // last column.
            if (it != first && it->col == a.col.back()) {
                a.value.back() += it->value;
            } else {
                a.col.push_back(it->col);
                a.value.push_back(it->value);
            }
            has_diag = has_diag || it->col == i;
        }
        // A missing diagonal is stored as 0, so every row ends in its diagonal. Such a row fails
        // at every alpha: 0 * (1 + alpha) stays 0, and its pivot v = 0 - sum of squares is never
        // positive.
        if (!has_diag) {
            a.col.push_back(i);
            a.value.push_back(0.0);
        }
        // The unscaled diagonal is kept so each retry can rescale it from the original.
        a.diag[i] = a.value.back();
        a.start[i + 1] = a.col.size();
    }
    return a;
}

std::optional<IChol> IChol::try_factor(const LowerRows& a, double alpha) {
    IChol f;
    f.alpha_ = alpha;
    f.l_.n = a.n;
    // Values are copied, so a failed attempt leaves `a` unchanged for the next alpha.
    f.l_.start = a.start;
    f.l_.col = a.col;
    f.l_.value = a.value;
    std::vector<double>& l = f.l_.value;
    const std::vector<std::size_t>& s = a.start;
    const std::vector<std::size_t>& col = a.col;
    for (std::size_t i = 0; i < a.n; ++i) {
        const std::size_t diag_at = s[i + 1] - 1;
        // Scaling happens before the row is processed: for example, a diagonal of 4 at alpha =
        // 1e-3 becomes 4.004.
        if (alpha != 0.0) l[diag_at] = a.diag[i] * (1.0 + alpha);
        for (std::size_t k = s[i]; k < s[i + 1]; ++k) {
            const std::size_t c = col[k];
            // sum over the columns j < c common to rows i and c of L_ij L_cj,
            // by merging the two sorted column lists (row c's diagonal, its
            // last entry, is column c and never below c).
            double sum = 0.0;
            std::size_t u = s[i], w = s[c];
            const std::size_t w_end = s[c + 1] - 1;
            // u stops before k and w before row c's diagonal, so only columns below c contribute.
            while (u < k && w < w_end) {
                if (col[u] < col[w]) {
                    ++u;
                } else if (col[w] < col[u]) {
                    ++w;
                } else {
                    sum += l[u] * l[w];
                    ++u, ++w;
                }
            }
            const double v = l[k] - sum;
            if (c == i) {
                if (!(v > 0.0 && std::isfinite(v))) return std::nullopt;
                l[k] = std::sqrt(v);
            } else {
                // Row c's diagonal is already final because c < i.
                const double pivot = l[s[c + 1] - 1];
                if (!(std::isfinite(pivot) && pivot != 0.0)) return std::nullopt;
                l[k] = v / pivot;
            }
        }
    }
    return f;
}

std::optional<IChol> IChol::factor(std::size_t n, std::span<const MatrixTriple> triples) {
    const LowerRows a = LowerRows::assemble(n, triples);
    double alpha = 0.0;
    // alpha goes 0, 1e-3, 2e-3, and so on up to about 536871, which is 31 attempts in all.
    while (alpha <= 1048576.0) {
        if (auto f = try_factor(a, alpha)) return f;
        alpha = alpha == 0.0 ? 1e-3 : 2.0 * alpha;
    }
    return std::nullopt;
}

void IChol::apply_into(const Eigen::VectorXd& r, Eigen::VectorXd& z) const {
    const std::size_t n = l_.n;
    require(static_cast<std::size_t>(r.size()) == n, "IChol::apply: residual length differs from the factor");
    // z may be r itself; then the solve runs in place.
    if (&z != &r) z = r;
    const std::vector<std::size_t>& s = l_.start;
    const std::vector<std::size_t>& col = l_.col;
    const std::vector<double>& l = l_.value;
    double* y = z.data();
    // Forward: y_i = (r_i - sum_{j<i} L_ij y_j) / L_ii.
    for (std::size_t i = 0; i < n; ++i) {
        double sum = 0.0;
        // The k + 1 bound skips the diagonal, which is each row's last entry.
        for (std::size_t k = s[i]; k + 1 < s[i + 1]; ++k) sum += l[k] * y[col[k]];
        y[i] = (y[i] - sum) / l[s[i + 1] - 1];
    }
    // Backward with L^T read by rows: x_i = y_i / L_ii, then y_c -= L_ic x_i.
    for (std::size_t i = n; i-- > 0;) {
        // Rows are walked downward, and each spreads x_i to the lower-indexed y entries, which are
        // finished later.
        const double x = y[i] / l[s[i + 1] - 1];
        y[i] = x;
        for (std::size_t k = s[i]; k + 1 < s[i + 1]; ++k) y[col[k]] -= l[k] * x;
    }
}

// Allocates the result; apply_into reuses a caller's vector.
Eigen::VectorXd IChol::apply(const Eigen::VectorXd& r) const {
    Eigen::VectorXd z(r.size());
    apply_into(r, z);
    return z;
}

}  // namespace kestrin::dec
