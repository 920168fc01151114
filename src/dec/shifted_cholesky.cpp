#include "dec/shifted_cholesky.hpp"

#include <algorithm>
#include <cmath>

#include "core/internal_fault.hpp"

namespace kestrin::dec {

namespace {

// Every entry of the numeric factor is finite (a NaN pivot passes the
// factorisation's own positivity test).
template <class Factor>
bool factor_is_finite(const Factor& llt) {
    const auto& l = llt.matrixL().nestedExpression();
    const double* v = l.valuePtr();
    return std::all_of(v, v + l.nonZeros(), [](double x) { return std::isfinite(x); });
}

}  // namespace

std::unique_ptr<ShiftedCholesky> ShiftedCholesky::make(const RowMatrix& k, const Eigen::VectorXd& m,
                                                       const std::vector<std::uint8_t>& is_pinned) {
    const auto n = static_cast<std::size_t>(k.rows());
    require(static_cast<std::size_t>(m.size()) == n && is_pinned.size() == n,
            "ShiftedCholesky: mass or pin mask length differs from the stiffness");
    const int* outer = k.outerIndexPtr();
    const int* inner = k.innerIndexPtr();
    const double* val = k.valuePtr();

    // sigma = 1e-3 |mean_j K_jj / m_j|, floored at 1e-15: the shift is a
    // thousandth of the typical diagonal of M^-1 K.
    double g = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        double kjj = 0.0;
        for (int p = outer[j]; p < outer[j + 1]; ++p)
            if (static_cast<std::size_t>(inner[p]) == j) {
                kjj = val[p];
                break;
            }
        g += kjj / std::max(m[static_cast<Eigen::Index>(j)], 1e-300);
    }
    double sigma = 1e-3 * std::max(std::abs(g / static_cast<double>(n)), 1e-12);

    // The lower triangle: identity rows on pinned vertices, the free block of
    // K with sigma m_k on its stored diagonal elsewhere. A free row with no
    // non-zero entry (a vertex in no triangle) would make every attempt fail;
    // its unknown is decoupled, so it gets a unit diagonal instead.
    std::vector<Eigen::Triplet<double, int>> lower;
    lower.reserve(static_cast<std::size_t>(k.nonZeros()) / 2 + n);
    std::vector<std::size_t> shifted;  // triplet positions of free diagonals
    std::vector<double> shifted_k, shifted_m;
    for (std::size_t r = 0; r < n; ++r) {
        const int ri = static_cast<int>(r);
        if (is_pinned[r]) {
            lower.emplace_back(ri, ri, 1.0);
            continue;
        }
        bool any = false;
        for (int p = outer[r]; p < outer[r + 1]; ++p) any = any || (!is_pinned[inner[p]] && val[p] != 0.0);
        if (!any) {
            lower.emplace_back(ri, ri, 1.0);
            continue;
        }
        for (int p = outer[r]; p < outer[r + 1]; ++p) {
            const int c = inner[p];
            if (c > ri || is_pinned[c]) continue;
            if (c == ri) {
                shifted.push_back(lower.size());
                shifted_k.push_back(val[p]);
                shifted_m.push_back(m[ri]);
            }
            lower.emplace_back(ri, c, val[p]);
        }
    }

    std::unique_ptr<ShiftedCholesky> f(new ShiftedCholesky);
    f->n_ = n;
    const auto nn = static_cast<Eigen::Index>(n);
    Eigen::SparseMatrix<double> a(nn, nn);
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (attempt > 0) sigma *= 2.0;
        for (std::size_t s = 0; s < shifted.size(); ++s) {
            const auto& t = lower[shifted[s]];
            lower[shifted[s]] = Eigen::Triplet<double, int>(t.row(), t.col(), shifted_k[s] + sigma * shifted_m[s]);
        }
        a.setFromTriplets(lower.begin(), lower.end());
        // The pattern is the same at every shift: one symbolic analysis.
        if (attempt == 0) f->llt_.analyzePattern(a);
        f->llt_.factorize(a);
        if (f->llt_.info() == Eigen::Success && factor_is_finite(f->llt_)) {
            f->sigma_ = sigma;
            // Leaders of the cycles of P, to apply P^-1 in place.
            const auto& p = f->llt_.permutationP().indices();
            std::vector<std::uint8_t> seen(n, 0);
            for (int i = 0; i < static_cast<int>(n); ++i) {
                if (seen[static_cast<std::size_t>(i)] || p[i] == i) continue;
                f->cycle_leaders_.push_back(i);
                for (int j = i; !seen[static_cast<std::size_t>(j)]; j = p[j]) seen[static_cast<std::size_t>(j)] = 1;
            }
            return f;
        }
    }
    return nullptr;
}

void ShiftedCholesky::apply_into(const Eigen::VectorXd& r, Eigen::VectorXd& z) const {
    require(static_cast<std::size_t>(r.size()) == n_, "ShiftedCholesky: residual length differs from the factor");
    require(&r != &z, "ShiftedCholesky: the correction may not overwrite the residual");
    z.resize(r.size());
    // The factor is of P A P^T: z = P^-1 L^-T L^-1 P r. Eigen's own solve
    // would undo P through a temporary mask; the cycles need none.
    const auto& p = llt_.permutationP().indices();
    if (p.size() == 0) {
        z = r;
    } else {
        for (Eigen::Index i = 0; i < r.size(); ++i) z[p[i]] = r[i];
    }
    llt_.matrixL().solveInPlace(z);
    llt_.matrixU().solveInPlace(z);
    // z_j <- z_{p_j}, one cycle at a time.
    for (const int lead : cycle_leaders_) {
        const double first = z[lead];
        int j = lead;
        while (p[j] != lead) {
            z[j] = z[p[j]];
            j = p[j];
        }
        z[j] = first;
    }
}

}  // namespace kestrin::dec
