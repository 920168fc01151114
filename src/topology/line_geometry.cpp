#include "topology/line_geometry.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <new>
#include <unordered_map>

#include <Eigen/LU>

#include "core/parallel.hpp"
#include "topology/cell_key.hpp"
#include "topology/rows_in_chunks.hpp"

namespace kestrin::topology {
namespace {

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Difference tangents of a short line: forward at the first point, centred
// (or backward at the last) elsewhere.
void difference_tangents(std::span<const Vec3> p, FrenetFrame& f) {
    const std::size_t n = p.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3 d = i == 0 ? sub(p[1], p[0]) : sub(p[std::min(i + 1, n - 1)], p[i - 1]);
        const double len = norm(d);
        if (len > 1e-30) f.tangents[i] = {d[0] / len, d[1] / len, d[2] / len};
    }
}

// Least-squares cubic r(tau) = a0 + a1 tau + a2 tau^2 + a3 tau^3 through the
// window (tau the index offset from the site), from the 4x4 normal equations
// sum tau^(r+q) a_q = sum tau^r x, factorised once and solved per coordinate.
// The matrix depends on the offsets alone, which repeat from one site to the
// next (every site of a loop, the inner sites of an open line), so its
// factorisation is kept for the offsets it was made for.
class CubicFit {
public:
    // Coefficients of the fit through pts at offsets tau; false (all
    // coefficients 0) when a pivot is zero or not finite.
    bool fit(std::span<const Vec3> pts, std::span<const double> tau, std::array<Vec3, 4>& coef) {
        if (!same_offsets(tau)) factorise(tau);
        if (!usable_) return false;
        Eigen::Matrix<double, 4, 3> rhs = Eigen::Matrix<double, 4, 3>::Zero();
        for (std::size_t k = 0; k < pts.size(); ++k)
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 3; ++c) rhs(r, c) += pw_[k][r] * pts[k][c];
        for (int c = 0; c < 3; ++c) {
            const Eigen::Vector4d a = lu_.solve(rhs.col(c));
            for (int q = 0; q < 4; ++q) coef[q][c] = a(q);
        }
        return true;
    }

private:
    bool same_offsets(std::span<const double> tau) const {
        if (!made_ || tau.size() != count_) return false;
        for (std::size_t k = 0; k < count_; ++k)
            if (std::bit_cast<std::uint64_t>(tau[k]) != std::bit_cast<std::uint64_t>(tau_[k])) return false;
        return true;
    }
    void factorise(std::span<const double> tau) {
        made_ = true;
        count_ = tau.size();
        Eigen::Matrix4d m = Eigen::Matrix4d::Zero();
        for (std::size_t k = 0; k < count_; ++k) {
            tau_[k] = tau[k];
            pw_[k][0] = 1.0;
            for (int e = 1; e < 7; ++e) pw_[k][e] = pw_[k][e - 1] * tau[k];
            for (int r = 0; r < 4; ++r)
                for (int q = 0; q < 4; ++q) m(r, q) += pw_[k][r + q];
        }
        lu_.compute(m);
        usable_ = true;
        for (int k = 0; k < 4; ++k) {
            const double piv = lu_.matrixLU()(k, k);
            if (piv == 0 || !std::isfinite(piv)) usable_ = false;
        }
    }

    bool made_ = false, usable_ = false;
    std::size_t count_ = 0;
    double tau_[7] = {};
    double pw_[7][7] = {};
    Eigen::PartialPivLU<Eigen::Matrix4d> lu_;
};

void fitted_frame(std::span<const Vec3> p, bool is_loop, FrenetFrame& f) {
    const std::size_t n = p.size();
    const std::size_t w = std::min<std::size_t>(n, 7);
    const std::size_t h = w / 2;
    Vec3 pts[7];
    double tau[7];
    CubicFit fit;
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t m = 0;
        if (is_loop) {
            // 2h + 1 points round the site; on a loop of six the two end
            // offsets name the same point and both enter the fit.
            for (std::size_t o = 0; o <= 2 * h; ++o, ++m) {
                pts[m] = p[(c + n - h + o) % n];
                tau[m] = static_cast<double>(o) - static_cast<double>(h);
            }
        } else {
            const std::size_t b = std::min(c > h ? c - h : 0, n - w);
            for (std::size_t k = b; k < b + w; ++k, ++m) {
                pts[m] = p[k];
                tau[m] = static_cast<double>(k) - static_cast<double>(c);
            }
        }
        std::array<Vec3, 4> a{};
        fit.fit({pts, m}, {tau, m}, a);
        const Vec3 d1 = a[1];
        const Vec3 d2 = {2.0 * a[2][0], 2.0 * a[2][1], 2.0 * a[2][2]};
        const Vec3 d3 = {6.0 * a[3][0], 6.0 * a[3][1], 6.0 * a[3][2]};
        const double speed = norm(d1);
        if (!(speed >= 1e-30)) continue;
        f.tangents[c] = {d1[0] / speed, d1[1] / speed, d1[2] / speed};
        const Vec3 b = cross(d1, d2);
        const double bn = norm(b);
        f.curvatures[c] = bn / (speed * speed * speed);
        if (bn > 1e-12 * speed * speed) f.torsions[c] = dot(b, d3) / (bn * bn);
    }
}

}  // namespace

FrenetFrame frenet(std::span<const Vec3> positions, bool is_loop) {
    const std::size_t n = positions.size();
    FrenetFrame f{std::vector<Vec3>(n), std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
    if (n < 2) return f;
    if (n <= 4)
        difference_tangents(positions, f);
    else
        fitted_frame(positions, is_loop, f);
    return f;
}

SurfaceCurvature level_set_curvature(std::span<const double> s, const Grid3D& g, std::uint64_t i, std::uint64_t j,
                                     std::uint64_t l) {
    const std::uint64_t n[3] = {g.nx(), g.ny(), g.nz()};
    const std::uint64_t at[3] = {i, j, l};
    // Index along axis a moved by d in {-1, 0, 1}, clamped to the box.
    auto moved = [&](int a, int d) -> std::uint64_t {
        if (d < 0) return at[a] == 0 ? 0 : at[a] - 1;
        if (d > 0) return at[a] + 1 >= n[a] ? n[a] - 1 : at[a] + 1;
        return at[a];
    };
    auto val = [&](int di, int dj, int dl) { return s[g.index(moved(0, di), moved(1, dj), moved(2, dl))]; };
    const double dx = g.dx();
    const double c = val(0, 0, 0);
    const double gx = (val(1, 0, 0) - val(-1, 0, 0)) / (2.0 * dx);
    const double gy = (val(0, 1, 0) - val(0, -1, 0)) / (2.0 * dx);
    const double gz = (val(0, 0, 1) - val(0, 0, -1)) / (2.0 * dx);
    const double dx2 = dx * dx;
    const double fxx = (val(1, 0, 0) - 2.0 * c + val(-1, 0, 0)) / dx2;
    const double fyy = (val(0, 1, 0) - 2.0 * c + val(0, -1, 0)) / dx2;
    const double fzz = (val(0, 0, 1) - 2.0 * c + val(0, 0, -1)) / dx2;
    const double fxy = (val(1, 1, 0) - val(1, -1, 0) - val(-1, 1, 0) + val(-1, -1, 0)) / (4.0 * dx2);
    const double fxz = (val(1, 0, 1) - val(1, 0, -1) - val(-1, 0, 1) + val(-1, 0, -1)) / (4.0 * dx2);
    const double fyz = (val(0, 1, 1) - val(0, 1, -1) - val(0, -1, 1) + val(0, -1, -1)) / (4.0 * dx2);
    const double g2 = gx * gx + gy * gy + gz * gz;
    const double gn = std::sqrt(g2);
    if (gn < 1e-30) return {};
    const double ghg = gx * (fxx * gx + fxy * gy + fxz * gz) + gy * (fxy * gx + fyy * gy + fyz * gz) +
                       gz * (fxz * gx + fyz * gy + fzz * gz);
    const double trace = fxx + fyy + fzz;
    const double mean = (ghg - g2 * trace) / (2.0 * gn * gn * gn);
    const double axx = fyy * fzz - fyz * fyz, ayy = fxx * fzz - fxz * fxz, azz = fxx * fyy - fxy * fxy;
    const double axy = fxz * fyz - fxy * fzz, axz = fxy * fyz - fxz * fyy, ayz = fxy * fxz - fxx * fyz;
    const double gag = gx * (axx * gx + axy * gy + axz * gz) + gy * (axy * gx + ayy * gy + ayz * gz) +
                       gz * (axz * gx + ayz * gy + azz * gz);
    return {mean, gag / (g2 * g2)};
}

namespace {

struct SiteRef {
    std::size_t curve;
    const Vec3* position;
};

// Sites of every curve under their hash cells, each cell's entries in
// insertion order (curve order, then chain order). When the hash is tame and
// the cells the sites occupy span a box of moderate size, the cells are a
// dense array over that box (entries of cell c at [start[c], start[c + 1])
// of one list), otherwise a map; both answer the same entries.
class SiteHash {
public:
    SiteHash(std::span<const DisclinationCurve> curves, double h) : h_(h) {
        tame_ = std::isfinite(h) && h > 0;
        std::size_t n = 0;
        for (const DisclinationCurve& c : curves) {
            n += c.sites.size();
            for (const DisclinationSite& s : c.sites)
                for (double v : s.position) tame_ = tame_ && std::abs(v) <= 1e150;
        }
        if (tame_ && n > 0 && dense_box(curves)) {
            fill_dense(curves, n);
            return;
        }
        for (std::size_t c = 0; c < curves.size(); ++c)
            for (const DisclinationSite& s : curves[c].sites)
                cells_[cell_of(s.position, h)].push_back({c, &s.position});
    }
    double cell_size() const { return h_; }
    // Every position finite and small enough that squared distances neither
    // overflow nor turn NaN, on a usable cell size: cells can then be skipped
    // by their distance bound.
    bool tame() const { return tame_; }
    std::span<const SiteRef> at(const CellKey& k) const {
        if (dense_) {
            const std::int64_t x = k.x - lo_[0], y = k.y - lo_[1], z = k.z - lo_[2];
            if (x < 0 || y < 0 || z < 0 || x >= ext_[0] || y >= ext_[1] || z >= ext_[2]) return {};
            const std::size_t c = static_cast<std::size_t>((x * ext_[1] + y) * ext_[2] + z);
            return {entries_.data() + start_[c], entries_.data() + start_[c + 1]};
        }
        auto it = cells_.find(k);
        if (it == cells_.end()) return {};
        return it->second;
    }

private:
    // The box of occupied cells, dense when it holds at most a few cells per
    // site (plus a margin for small sets).
    bool dense_box(std::span<const DisclinationCurve> curves) {
        std::size_t n = 0;
        bool first = true;
        for (const DisclinationCurve& c : curves)
            for (const DisclinationSite& s : c.sites) {
                const CellKey k = cell_of(s.position, h_);
                const std::int64_t v[3] = {k.x, k.y, k.z};
                for (int a = 0; a < 3; ++a) {
                    lo_[a] = first ? v[a] : std::min(lo_[a], v[a]);
                    hi_[a] = first ? v[a] : std::max(hi_[a], v[a]);
                }
                first = false;
                ++n;
            }
        // In doubles first: on a tiny cell size the coordinates saturate.
        double volume = 1;
        for (int a = 0; a < 3; ++a) volume *= static_cast<double>(hi_[a]) - static_cast<double>(lo_[a]) + 1.0;
        if (!(volume <= 8.0 * static_cast<double>(n) + 4096.0)) return false;
        for (int a = 0; a < 3; ++a) ext_[a] = hi_[a] - lo_[a] + 1;
        return true;
    }
    void fill_dense(std::span<const DisclinationCurve> curves, std::size_t n) {
        dense_ = true;
        const std::size_t cells = static_cast<std::size_t>(ext_[0] * ext_[1] * ext_[2]);
        start_.assign(cells + 1, 0);
        std::vector<std::size_t> index(n);
        std::size_t k = 0;
        for (const DisclinationCurve& c : curves)
            for (const DisclinationSite& s : c.sites) {
                const CellKey key = cell_of(s.position, h_);
                index[k] = static_cast<std::size_t>(((key.x - lo_[0]) * ext_[1] + (key.y - lo_[1])) * ext_[2] +
                                                    (key.z - lo_[2]));
                ++start_[index[k] + 1];
                ++k;
            }
        for (std::size_t c = 0; c < cells; ++c) start_[c + 1] += start_[c];
        entries_.resize(n);
        std::vector<std::size_t> next(start_.begin(), start_.end() - 1);
        k = 0;
        for (std::size_t c = 0; c < curves.size(); ++c)
            for (const DisclinationSite& s : curves[c].sites) entries_[next[index[k++]]++] = {c, &s.position};
    }

    double h_;
    bool tame_ = false, dense_ = false;
    std::int64_t lo_[3] = {}, hi_[3] = {}, ext_[3] = {};
    std::vector<std::size_t> start_;
    std::vector<SiteRef> entries_;
    std::unordered_map<CellKey, std::vector<SiteRef>, CellKeyHash> cells_;
};

// Per axis, the squared gap for each cell offset -r .. r, r <= 3 (0 for
// offset 0, which adds nothing to the sum).
struct AxisGaps {
    double sq[3][7];
};

// A lower bound on the squared distance from p (in home cell `home`) to any
// position hashed into the cell at offset o, a little below the exact gap so
// that the rounding of the cell assignment and of the distances cannot make
// it exceed a distance computed later: the squared gaps of the axes, summed
// x, y, z, times 1 - 1e-9.
AxisGaps axis_gaps(const Vec3& p, const CellKey& home, std::int64_t r, double h) {
    AxisGaps g{};
    const std::int64_t k[3] = {home.x, home.y, home.z};
    for (int a = 0; a < 3; ++a)
        for (std::int64_t o = -r; o <= r; ++o) {
            if (o == 0) continue;
            const double lo = static_cast<double>(k[a]) * h;
            const double face = o < 0 ? p[a] - lo : (lo + h) - p[a];
            const double far = static_cast<double>(o < 0 ? -o - 1 : o - 1) * h;
            const double gap = std::max(0.0, face + far - 1e-6 * h);
            g.sq[a][o + r] = gap * gap;
        }
    return g;
}

// The curve of the nearest site to p within the cube of hash cells of
// radius r round p's cell (x offset outermost, then y, then z; entries in
// insertion order; the first found wins a tie), or -1 when there is none.
// The answer is the first entry, in that order, of those at the least
// distance, so a cell whose every entry is farther than a distance already
// known (the home cell's nearest, then the best so far) cannot hold it and
// is skipped; this needs a tame hash and home cell coordinates small enough
// (below 2^20) for the bound's arithmetic, otherwise every cell is scanned.
std::ptrdiff_t nearest_curve(const SiteHash& hash, const Vec3& p, std::int64_t r) {
    const double h = hash.cell_size();
    const CellKey home = cell_of(p, h);
    constexpr std::int64_t kSmall = std::int64_t{1} << 20;
    const bool prune = hash.tame() && std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) &&
                       std::abs(home.x) < kSmall && std::abs(home.y) < kSmall && std::abs(home.z) < kSmall;
    double bound = std::numeric_limits<double>::infinity();
    AxisGaps gaps{};
    if (prune) {
        for (const SiteRef& e : hash.at(home)) bound = std::min(bound, squared_distance(*e.position, p));
        gaps = axis_gaps(p, home, r, h);
    }
    std::ptrdiff_t best = -1;
    double best_d = 0;
    // The bound of a cell is at least that of its x slab (0 + gx^2) and of
    // its row ((0 + gx^2) + gy^2): a sum of non-negative terms never falls as
    // terms are added, so a slab or row past the bound holds no cell within it.
    const double shrink = 1.0 - 1e-9;
    for (std::int64_t ox = -r; ox <= r; ++ox) {
        const double sx = 0.0 + gaps.sq[0][ox + r];
        if (prune && sx * shrink > bound) continue;
        for (std::int64_t oy = -r; oy <= r; ++oy) {
            const double sxy = sx + gaps.sq[1][oy + r];
            if (prune && sxy * shrink > bound) continue;
            for (std::int64_t oz = -r; oz <= r; ++oz) {
                if (prune && (sxy + gaps.sq[2][oz + r]) * shrink > bound) continue;
                CellKey k;
                if (!offset_cell(home, ox, oy, oz, k)) continue;
                for (const SiteRef& e : hash.at(k)) {
                    const double d = squared_distance(*e.position, p);
                    if (best < 0 || d < best_d) {
                        best = static_cast<std::ptrdiff_t>(e.curve);
                        best_d = d;
                    }
                }
                if (best >= 0) bound = std::min(bound, best_d);
            }
        }
    }
    return best;
}

bool surface_voxel(std::span<const double> s, const Grid3D& g, std::uint64_t i, std::uint64_t j, std::uint64_t l,
                   double threshold) {
    const std::uint64_t at[3] = {i, j, l};
    const std::uint64_t n[3] = {g.nx(), g.ny(), g.nz()};
    for (int a = 0; a < 3; ++a) {
        if (at[a] == 0 || at[a] + 1 == n[a]) return true;  // on a face of the box
        for (int d : {-1, 1}) {
            std::uint64_t nb[3] = {i, j, l};
            nb[a] = d < 0 ? at[a] - 1 : at[a] + 1;
            if (s[g.index(nb[0], nb[1], nb[2])] <= threshold) return true;
        }
    }
    return false;
}

}  // namespace

namespace {

// Cost of one voxel of the surface scan when a few in a hundred lie on the
// surface, each with a nearest-site search and a curvature (about 0.5 us).
constexpr double kSurfaceNsPerVertex = 10.0;

struct VoxelCurvature {
    std::size_t curve;
    SurfaceCurvature hk;
};

// The surface voxels of rows [row_begin, row_end) that have a curve, in
// storage order, with their curvature.
void surface_rows(const SiteHash& hash, std::span<const double> s, const Grid3D& g, double threshold,
                  std::size_t row_begin, std::size_t row_end, std::vector<VoxelCurvature>& out) {
    const double dx = g.dx();
    const std::uint64_t ny = g.ny(), nz = g.nz();
    for (std::size_t r = row_begin; r < row_end; ++r) {
        const std::uint64_t i = r / ny, j = r % ny;
        std::size_t v = r * nz;
        for (std::uint64_t l = 0; l < nz; ++l, ++v) {
            if (!(s[v] > threshold) || !surface_voxel(s, g, i, j, l, threshold)) continue;
            const Vec3 p = {static_cast<double>(i) * dx, static_cast<double>(j) * dx, static_cast<double>(l) * dx};
            std::ptrdiff_t c = -1;
            for (std::int64_t radius = 1; radius <= 3 && c < 0; ++radius) c = nearest_curve(hash, p, radius);
            if (c < 0) continue;
            out.push_back({static_cast<std::size_t>(c), level_set_curvature(s, g, i, j, l)});
        }
    }
}

}  // namespace

void attach_surface_curvature(std::span<DisclinationCurve> curves, std::span<const double> s, const Grid3D& g,
                              double threshold) {
    if (curves.empty() || g.empty()) return;
    const SiteHash hash(curves, 4.0 * g.dx());
    // The voxels shared among threads by rows; the sums then run over the
    // chunks in order, which is storage order, as a serial scan adds them.
    const std::size_t rows = static_cast<std::size_t>(g.nx() * g.ny());
    const auto found =
        rows_in_chunks<VoxelCurvature>(rows, kSurfaceNsPerVertex * static_cast<double>(g.nz()),
                                       [&](std::size_t r0, std::size_t r1, std::vector<VoxelCurvature>& out) {
                                           surface_rows(hash, s, g, threshold, r0, r1, out);
                                       });
    struct Sum {
        double h = 0, k = 0;
        std::uint64_t count = 0;
    };
    std::vector<Sum> sums(curves.size());
    for (const auto& part : found)
        for (const VoxelCurvature& vc : part) {
            Sum& acc = sums[vc.curve];
            acc.h += vc.hk.mean;
            acc.k += vc.hk.gaussian;
            ++acc.count;
        }
    for (std::size_t c = 0; c < curves.size(); ++c)
        if (sums[c].count > 0) {
            curves[c].surface_mean_curvature = sums[c].h / static_cast<double>(sums[c].count);
            curves[c].surface_gaussian_curvature = sums[c].k / static_cast<double>(sums[c].count);
        }
}

}  // namespace kestrin::topology
