#include "topology/braid_word.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/internal_fault.hpp"
#include "core/numfmt.hpp"

namespace kestrin::topology {
namespace {

// Two equal values among the first n of `v` (sorted copy in `scratch`).
bool has_tie(const std::vector<double>& v, std::vector<double>& scratch) {
    scratch.assign(v.begin(), v.end());
    std::sort(scratch.begin(), scratch.end());
    return std::adjacent_find(scratch.begin(), scratch.end()) != scratch.end();
}

}  // namespace

BraidWord BraidWord::from_codes(std::uint64_t n_strands, std::span<const std::int32_t> codes) {
    BraidWord w;
    w.n_strands_ = n_strands;
    w.generators_.reserve(codes.size());
    for (const std::int32_t c : codes) {
        const std::uint64_t k = c < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(c)) : std::uint64_t(c);
        if (k == 0 || k >= n_strands)
            throw InternalFault("generator index " + fmt::integer(k) + " out of range for " + fmt::integer(n_strands) +
                                " strands");
        w.generators_.push_back({static_cast<std::uint32_t>(k), c < 0});
    }
    return w;
}

BraidWord BraidWord::from_frames(const DefectSeries& series) { return extract_braidword(track(series)); }

std::expected<void, BraidError> check_codes(std::uint64_t n_strands, std::span<const std::int32_t> codes) {
    if (n_strands == 0) return std::unexpected(BraidError{"n_strands must be >= 1"});
    for (const std::int32_t c : codes) {
        const std::uint64_t k = c < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(c)) : std::uint64_t(c);
        if (k == 0 || k >= n_strands)
            return std::unexpected(BraidError{"generator code " + fmt::integer(std::int64_t{c}) + " out of range for " +
                                              fmt::integer(n_strands) + " strands (need 1 <= |code| < n_strands)"});
    }
    return {};
}

std::vector<std::uint64_t> BraidWord::permutation() const {
    // pos[k] is the strand at position k; each generator swaps two positions.
    std::vector<std::uint64_t> pos(n_strands_);
    std::iota(pos.begin(), pos.end(), std::uint64_t{0});
    for (const Generator& g : generators_) {
        require(g.index < n_strands_, "generator index out of range");
        std::swap(pos[g.index - 1], pos[g.index]);
    }
    std::vector<std::uint64_t> p(n_strands_);
    for (std::uint64_t k = 0; k < n_strands_; ++k) p[pos[k]] = k;
    return p;
}

std::int64_t BraidWord::exponent_sum() const {
    std::int64_t s = 0;
    for (const Generator& g : generators_) s += g.inverse ? -1 : 1;
    return s;
}

std::vector<std::int32_t> BraidWord::fundamental_period() const {
    // The smallest period of the whole word is L - b, b the length of its
    // longest proper border (prefix equal to a suffix), from the
    // Knuth-Morris-Pratt failure function in O(L); every shorter candidate q
    // fails g[j] = g[j mod q] somewhere. It qualifies only when at most L/2.
    const std::size_t L = generators_.size();
    std::size_t period = L;
    if (L >= 2) {
        std::vector<std::size_t> border(L, 0);
        for (std::size_t i = 1; i < L; ++i) {
            std::size_t b = border[i - 1];
            while (b > 0 && !(generators_[i] == generators_[b])) b = border[b - 1];
            if (generators_[i] == generators_[b]) ++b;
            border[i] = b;
        }
        if (L - border[L - 1] <= L / 2) period = L - border[L - 1];
    }
    std::vector<std::int32_t> out(period);
    for (std::size_t j = 0; j < period; ++j) out[j] = generators_[j].code();
    return out;
}

std::vector<std::int32_t> BraidWord::codes() const {
    std::vector<std::int32_t> out(generators_.size());
    for (std::size_t j = 0; j < out.size(); ++j) out[j] = generators_[j].code();
    return out;
}

std::string BraidWord::to_string() const {
    std::string s = "{";
    for (std::size_t j = 0; j < generators_.size(); ++j) {
        if (j > 0) s += ' ';
        s += "sigma_" + fmt::integer(std::uint64_t{generators_[j].index});
        if (generators_[j].inverse) s += "^-1";
    }
    return s + "}";
}

BraidWord extract_braidword(const std::vector<Worldline>& lines) {
    BraidWord w;
    const std::size_t n = lines.size();
    if (n <= 1) return w;
    w.n_strands_ = n;
    const std::size_t n_frames = lines[0].positions.size();
    for (const Worldline& l : lines) require(l.positions.size() == n_frames, "worldlines of unequal length");
    // Buffers reused by every frame.
    std::vector<double> xs(n), ys(n), scratch(n);
    std::vector<std::size_t> order(n), ref(n), cur(n);
    bool have_ref = false;
    for (std::size_t f = 0; f < n_frames; ++f) {
        for (std::size_t s = 0; s < n; ++s) {
            xs[s] = lines[s].positions[f][0];
            ys[s] = lines[s].positions[f][1];
        }
        if (has_tie(xs, scratch) || has_tie(ys, scratch)) continue;
        std::iota(order.begin(), order.end(), std::size_t{0});
        for (double x : xs) require(!std::isnan(x), "extract_braidword: NaN position");
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return xs[a] < xs[b]; });
        if (!have_ref) {
            ref = order;
            have_ref = true;
            continue;
        }
        if (order == ref) continue;
        // Bubble each strand of the new order leftwards into its place; every
        // exchange is one crossing, signed by which strand is in front (higher y).
        cur = ref;
        for (std::size_t i = 0; i < n; ++i) {
            while (cur[i] != order[i]) {
                std::size_t m = i;
                while (cur[m + 1] != order[i]) ++m;
                const std::size_t passed = cur[m];
                std::swap(cur[m], cur[m + 1]);
                w.generators_.push_back({static_cast<std::uint32_t>(m + 1), !(ys[order[i]] > ys[passed])});
            }
        }
        ref = order;
    }
    return w;
}

}  // namespace kestrin::topology
