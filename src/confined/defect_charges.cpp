// Point disclinations of Q: the winding of the director angle around each
// triangle, and their clustering into cores.
#include <cmath>
#include <limits>
#include <numbers>

#include "confined/ldg_problem.hpp"
#include "core/internal_fault.hpp"

namespace kestrin::confined {

namespace {
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// d brought into [-pi, pi] (std::round takes halves away from zero).
double wrap(double d) { return d - kTwoPi * std::round(d / kTwoPi); }

// round(x) as an int32, saturating; NaN gives 0. A plain cast of a double
// outside the int32 range is undefined, so the range is checked first.
std::int32_t saturating_round(double x) {
    if (std::isnan(x)) return 0;
    const double r = std::round(x);
    if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}
}  // namespace

std::vector<DefectCharge> LdgProblem::defect_charges(const QField& q) const {
    require(q.n() == n(), "defect_charges: field of the wrong size");
    const dec::Mesh& m = mesh_.mesh;
    std::vector<DefectCharge> out;
    // phi = atan2(q2, q1) is twice the director angle, so one turn of phi
    // around a triangle is a half-unit (+-1/2) disclination.
    for (std::size_t t = 0; t < m.n_triangles(); ++t) {
        const auto& tri = m.triangles[t];
        double phi[3];
        for (std::size_t k = 0; k < 3; ++k) {
            const auto v = static_cast<Eigen::Index>(tri[k]);
            phi[k] = std::atan2(q.q2[v], q.q1[v]);
        }
        double w = wrap(phi[1] - phi[0]) + wrap(phi[2] - phi[1]) + wrap(phi[0] - phi[2]);
        const dec::Point2 pa = m.vertices[tri[0]], pb = m.vertices[tri[1]], pc = m.vertices[tri[2]];
        if (cross(pb - pa, pc - pa) < 0.0) w = -w;
        const std::int32_t charge = saturating_round(w / kTwoPi);
        if (charge != 0)
            out.push_back({t, charge, dec::Point2{(pa.x + pb.x + pc.x) / 3.0, (pa.y + pb.y + pc.y) / 3.0}});
    }
    return out;
}

DefectSummary LdgProblem::defect_summary(const QField& q, double merge) const {
    struct Running {
        double sx, sy;
        std::size_t count;
        std::int32_t charge;
    };
    std::vector<Running> clusters;
    DefectSummary s;
    double total = 0.0;
    // Greedy, in triangle order: a defect joins the first cluster of its
    // charge whose running mean is strictly closer than `merge`.
    for (const DefectCharge& d : defect_charges(q)) {
        total += static_cast<double>(d.charge);
        bool joined = false;
        for (Running& c : clusters) {
            const double mx = c.sx / static_cast<double>(c.count), my = c.sy / static_cast<double>(c.count);
            if (c.charge == d.charge && std::hypot(d.centroid.x - mx, d.centroid.y - my) < merge) {
                c.sx += d.centroid.x;
                c.sy += d.centroid.y;
                ++c.count;
                joined = true;
                break;
            }
        }
        if (!joined) clusters.push_back({d.centroid.x, d.centroid.y, 1, d.charge});
    }
    s.charge = 0.5 * total;
    for (const Running& c : clusters) {
        if (c.charge > 0) ++s.n_plus;
        if (c.charge < 0) ++s.n_minus;
        s.clusters.push_back({c.sx / static_cast<double>(c.count), c.sy / static_cast<double>(c.count), c.charge});
    }
    return s;
}

}  // namespace kestrin::confined
