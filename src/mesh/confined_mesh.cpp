#include "mesh/confined_mesh.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/chacha.hpp"
#include "core/numfmt.hpp"
#include "mesh/hash_grid.hpp"
#include "mesh/mesh_coverage.hpp"
#include "mesh/size_field.hpp"
#include "mesh/triangulation.hpp"
#include "mesh/wall_polygon.hpp"
#include "mesh/wall_sampling.hpp"

namespace kestrin::mesh {

std::string MeshError::text() const {
    struct Text {
        std::string operator()(const ParamsRefused& e) const { return e.message; }
        std::string operator()(const MeshTooLarge&) const {
            return "the mesh would exceed " + fmt::integer(std::uint64_t{kMaxMeshPoints}) +
                   " vertices; raise h_bulk or h_min";
        }
        std::string operator()(const WallCrossesItself& e) const {
            return "the sampled wall crosses itself near (" + fmt::shortest(e.at.x) + ", " + fmt::shortest(e.at.y) +
                   "); a wall must be a simple closed curve";
        }
        std::string operator()(const MeshCancelled&) const { return "meshing was interrupted"; }
        std::string operator()(const WallMissesCurve& e) const {
            // Chords across inward cusps enclose more than the curve does.
            const std::string head = (e.covered <= 1.0 ? "the mesh would cover " : "the mesh's wall would enclose ") +
                                     percent(e.covered) +
                                     " of the area inside the curve, its wall departing from the curve over " +
                                     percent(e.departure) + " of that area: ";
            if (e.at_cusp_edges)
                return head + "the cusp edges (cusp_edge " + three_digits(e.params.cusp_edge) +
                       ") cut off too much of a curve " + three_digits(e.extent) +
                       " across; use a cusp_edge well below the curve's size";
            return head + "wall samples spaced by h_bulk " + fmt::shortest(e.params.h_bulk) + " and h_min " +
                   fmt::shortest(e.params.h_min) + " cannot follow a curve " + three_digits(e.extent) +
                   " across; lower h_min and h_bulk well below the size of the curve and of its smallest features";
        }
        std::string operator()(const TrianglesMissWall& e) const {
            std::string what = "the triangles cover " + percent(e.covered) + " of the area inside the sampled wall";
            if (e.uncovered_samples > 0)
                what += " (" + fmt::integer(std::uint64_t{e.uncovered_samples}) + " wall samples in no triangle)";
            what += ": wall sides up to " + three_digits(e.longest_side) +
                    " long are missing from the triangulation, whose elements are " + fmt::shortest(e.params.h_bulk) +
                    " across (h_bulk); ";
            if (e.cusp_side) return what + "lower cusp_edge to about h_bulk, or raise h_bulk";
            return what + (e.has_features ? "lower h_min, or excise the features with cusp_edge" : "lower h_min");
        }

        static std::string percent(double f) { return fmt::fixed(100.0 * f, 1) + "%"; }
        // Three significant digits: plain between 1e-4 and 1e7, else in
        // exponent form.
        static std::string three_digits(double v) {
            if (!std::isfinite(v) || v == 0.0) return fmt::shortest(v);
            const double a = std::abs(v);
            if (a < 1e-4 || a >= 1e7) return fmt::sci(v, 2);
            return fmt::shortest(std::stod(fmt::sci(v, 2)));
        }
    };
    return std::visit(Text{}, v_);
}

ImposedCharge ConfinedMesh2::imposed_charge(double q_anchor) const {
    ImposedCharge r;
    const std::size_t n = boundary_normals.size();
    if (n == 0) return r;
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    auto theta = [&](std::size_t i) { return std::atan2(-boundary_normals[i].y, -boundary_normals[i].x); };
    double total = 0.0, worst = 0.0;
    for (std::size_t i = 1; i <= n; ++i) {
        const std::size_t j = i % n;
        const double delta = q_anchor * theta(j) - q_anchor * theta(i - 1);
        // The doubled angle of a line field, wrapped to the nearest branch
        // (std::round rounds halves away from zero).
        const double w = 2.0 * delta - std::round(2.0 * delta / kTwoPi) * kTwoPi;
        total += w;
        worst = std::max(worst, std::abs(w));
        r.steps_over_90 += std::abs(w) > std::numbers::pi / 2.0;
    }
    r.charge = total / (4.0 * std::numbers::pi);
    r.worst_step_deg = worst * 57.29577951308232;
    return r;
}

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Box {
    dec::Point2 lo, hi;
};
// Bounding box ignoring NaN coordinates (std::min/max keep the first
// argument when a comparison with NaN fails).
Box bounding_box(std::span<const dec::Point2> pts) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    Box b{{kInf, kInf}, {-kInf, -kInf}};
    for (const dec::Point2& p : pts) {
        if (p.x == p.x) b.lo.x = std::min(b.lo.x, p.x), b.hi.x = std::max(b.hi.x, p.x);
        if (p.y == p.y) b.lo.y = std::min(b.lo.y, p.y), b.hi.y = std::max(b.hi.y, p.y);
    }
    return b;
}

// Area-weighted smoothing: each interior vertex moves 0.6 of the way to the
// area-weighted mean of the centroids of its triangles, unless that leaves
// the wall. All sums are taken before any vertex moves.
void smooth(std::vector<dec::Point2>& pts, std::span<const dec::Triangle> tris, std::size_t n_boundary,
            const WallPolygon& wall, std::vector<double>& acc) {
    acc.assign(3 * pts.size(), 0.0);
    for (const dec::Triangle& t : tris) {
        const dec::Point2 a = pts[t[0]], b = pts[t[1]], c = pts[t[2]];
        const double area = triangle_area(a, b, c);
        const dec::Point2 g{(a.x + b.x + c.x) / 3.0, (a.y + b.y + c.y) / 3.0};
        for (std::size_t v : t) {
            acc[3 * v] += area * g.x;
            acc[3 * v + 1] += area * g.y;
            acc[3 * v + 2] += area;
        }
    }
    for (std::size_t v = n_boundary; v < pts.size(); ++v) {
        const double w = acc[3 * v + 2];
        if (!(w > 0.0)) continue;
        const dec::Point2 target{acc[3 * v] / w, acc[3 * v + 1] / w};
        const dec::Point2 moved = pts[v] + 0.6 * (target - pts[v]);
        if (wall.inside(moved)) pts[v] = moved;
    }
}

}  // namespace

std::expected<ConfinedMesh2, MeshError> confined_mesh(const CurveHandle& curve, const MeshParams& params,
                                                      const std::atomic<bool>* cancel, MeshTimings* timings) {
    if (auto checked = check_mesh_params(params); !checked) return std::unexpected(checked.error());
    MeshTimings local;
    MeshTimings& tm = timings ? *timings : local;
    auto cancelled = [&] { return cancel && cancel->load(std::memory_order_relaxed); };
    const PlaneCurve& c = *curve;
    ConfinedMesh2 rec;
    rec.curve = curve;

    // Stage 1: the wall. Sizes whose estimate is past twice the cap would
    // take the wall stage a long time to refuse (or, at a spacing that
    // underflows, never advance along the curve): refused before sampling.
    auto t0 = Clock::now();
    constexpr double kCap = static_cast<double>(kMaxMeshPoints);
    const SizeEstimate estimate = estimate_size(c, params);
    if (estimate.wall_samples > 2.0 * kCap || estimate.interior_points > 2.0 * kCap)
        return std::unexpected(MeshTooLarge{});
    const WallSamples ws = sample_wall(c, params, kMaxMeshPoints, cancel);
    if (ws.cancelled) return std::unexpected(MeshCancelled{});
    if (ws.capped) return std::unexpected(MeshTooLarge{});
    std::vector<dec::Point2> pts;
    pts.reserve(ws.params.size());
    for (double u : ws.params) pts.push_back(c.point(u));
    const std::size_t nb = pts.size();
    rec.boundary_params = ws.params;
    rec.boundary_normals.reserve(nb);
    for (double u : ws.params) rec.boundary_normals.push_back(c.inward_normal(u));
    rec.boundary_vertices.resize(nb);
    for (std::size_t i = 0; i < nb; ++i) rec.boundary_vertices[i] = i;
    rec.n_boundary = nb;
    auto finish_empty = [&]() -> std::expected<ConfinedMesh2, MeshError> {
        rec.n_vertices = pts.size();
        rec.mesh = dec::Mesh::from_triangles(std::move(pts), {});
        return rec;
    };
    if (nb < 3) return finish_empty();
    if (cancelled()) return std::unexpected(MeshCancelled{});
    // Normals from one lobe of a wall that crosses itself point out of the
    // other: refuse it rather than anchor wrongly.
    const auto crossing = first_self_crossing(pts, cancel);
    if (cancelled()) return std::unexpected(MeshCancelled{});
    if (crossing) return std::unexpected(WallCrossesItself{*crossing});
    // A wall that does not follow the curve would mesh another domain.
    const std::span<const double> feature_params = ws.sharp ? c.features() : std::span<const double>{};
    const WallFit fit = wall_fit(c, ws.params, pts, feature_params, cancel);
    if (fit.cancelled || cancelled()) return std::unexpected(MeshCancelled{});
    if (fit.departure > kWallDepartureTolerance * fit.curve_area) {
        WallMissesCurve e;
        e.covered = fit.wall_area / fit.curve_area;
        e.departure = fit.departure / fit.curve_area;
        e.extent = fit.extent;
        // The cusp edges are to blame when most of the departure is on them.
        e.at_cusp_edges = ws.sharp && fit.feature_departure > 0.5 * fit.departure;
        e.params = params;
        return std::unexpected(e);
    }
    WallPolygon wall(pts);
    const Box box = bounding_box(pts);
    const double quotient = (box.hi.x - box.lo.x) * (box.hi.y - box.lo.y) / (0.7 * params.h_bulk * params.h_bulk);
    if (!std::isfinite(quotient) || quotient > static_cast<double>(kMaxMeshPoints))
        return std::unexpected(MeshTooLarge{});
    wall.index_cells(params.h_bulk, cancel);
    if (cancelled()) return std::unexpected(MeshCancelled{});
    const std::uint64_t budget =
        12 * std::max<std::uint64_t>(1, quotient > 0.0 ? static_cast<std::uint64_t>(quotient) : 0);
    tm.wall_s = since(t0);

    // Stage 2: layers along the inward normals.
    t0 = Clock::now();
    HashGrid grid(params.h_bulk, box.lo, box.hi);
    for (std::size_t i = 0; i < nb; ++i) grid.insert(pts[i], i);
    const WallSizeField field(pts, params);
    std::vector<double> spacing(nb), offset(nb, 0.0);
    for (std::size_t i = 0; i < nb; ++i) spacing[i] = norm(pts[i] - pts[(i + 1) % nb]);
    std::uint64_t visits = 0;
    for (int layer = 0; layer < 64; ++layer) {
        bool added = false;
        for (std::size_t i = 0; i < nb;) {
            if ((++visits & 63) == 0 && cancelled()) return std::unexpected(MeshCancelled{});
            const dec::Point2 p = pts[i];
            const double h = field.at(p);
            offset[i] += h;
            const dec::Point2 q = p + offset[i] * rec.boundary_normals[i];
            // Inside first: the size query is the dearer test and has no
            // effect on the outcome when the point is outside.
            if (wall.inside(q) && !grid.any_within(pts, q, 0.85 * field.at(q))) {
                if (pts.size() >= kMaxMeshPoints) return std::unexpected(MeshTooLarge{});
                grid.insert(q, pts.size());
                pts.push_back(q);
                added = true;
            }
            // Stride by the local size over the wall spacing; samples skipped
            // keep their offset for later layers.
            const double stride = std::round(h / std::max(spacing[i], 1e-12));
            i += stride >= static_cast<double>(nb)
                     ? nb
                     : std::max<std::size_t>(static_cast<std::size_t>(stride > 1.0 ? stride : 1.0), 1);
        }
        if (cancelled()) return std::unexpected(MeshCancelled{});
        if (!added) break;
    }
    tm.layers_s = since(t0);

    // Stage 3: darts until `budget` consecutive rejections.
    t0 = Clock::now();
    ChaCha rng = ChaCha::from_seed(params.seed);
    const double w = box.hi.x - box.lo.x, hgt = box.hi.y - box.lo.y;
    std::uint64_t misses = 0, darts = 0;
    while (misses < budget) {
        const double x = box.lo.x + rng.uniform() * w;
        const double y = box.lo.y + rng.uniform() * hgt;
        if ((++darts & 1023) == 0 && cancelled()) return std::unexpected(MeshCancelled{});
        const dec::Point2 d{x, y};
        if (!wall.inside(d)) {
            ++misses;
            continue;
        }
        // any_within(d, 0.85 at(d)), decided from the nearest point within
        // the cell's upper bound on that radius: closer than the lower bound
        // is crowded, none within the upper is free, and only in between is
        // the size itself needed.
        const WallSizeField::Bounds b = field.bounds(d);
        double near2;
        bool crowded = grid.any_within_or_nearest(pts, d, 0.85 * b.lo, 0.85 * b.hi, near2);
        if (!crowded && near2 != std::numeric_limits<double>::infinity()) {
            const double r = 0.85 * field.at(d);
            crowded = near2 < r * r;
        }
        if (!crowded) {
            if (pts.size() >= kMaxMeshPoints) return std::unexpected(MeshTooLarge{});
            grid.insert(d, pts.size());
            pts.push_back(d);
            misses = 0;
        } else {
            ++misses;
        }
    }
    tm.darts = darts;
    tm.darts_s = since(t0);
    if (cancelled()) return std::unexpected(MeshCancelled{});

    t0 = Clock::now();
    std::vector<dec::Triangle> tris = triangulate(pts, wall, cancel);
    tm.triangulate_s = since(t0);
    t0 = Clock::now();
    std::vector<double> acc;
    for (std::uint64_t pass = 0; pass < params.smooth_passes && !tris.empty(); ++pass) {
        if (cancelled()) return std::unexpected(MeshCancelled{});
        smooth(pts, tris, nb, wall, acc);
        tris = triangulate(pts, wall, cancel);
    }
    tm.smooth_s = since(t0);
    if (cancelled()) return std::unexpected(MeshCancelled{});
    if (tris.empty()) return finish_empty();

    // The triangles must cover the wall polygon: Delaunay without wall
    // constraints can leave a long wall side out.
    const TriangleCover cover = triangle_cover(pts, tris, nb, ws.params, feature_params);
    if (cover.uncovered_samples > 0 ||
        std::abs(cover.area - fit.wall_area) > kTriangleMismatchTolerance * std::abs(fit.wall_area)) {
        TrianglesMissWall e;
        e.covered = cover.area / std::abs(fit.wall_area);
        e.uncovered_samples = cover.uncovered_samples;
        e.longest_side = cover.longest_uncovered_side;
        e.cusp_side = cover.feature_side && ws.sharp;
        e.has_features = !c.features().empty();
        e.params = params;
        return std::unexpected(e);
    }

    t0 = Clock::now();
    rec.quality = quality(pts, tris);
    if (cancelled()) return std::unexpected(MeshCancelled{});
    rec.n_vertices = pts.size();
    rec.n_triangles = tris.size();
    rec.mesh = dec::Mesh::from_triangles(std::move(pts), std::move(tris));
    tm.assemble_s = since(t0);
    return rec;
}

}  // namespace kestrin::mesh
