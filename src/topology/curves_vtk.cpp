/*
 * Flattens disclination curves into one VTK polyline set and writes it with vtk::write_polylines.
 * Every site appends its position to the shared point list and one value to each per-point array.
 * Every curve appends one line offset and one value to each per-curve array. The per-point arrays
 * therefore stay in step with the points, and the per-curve arrays stay in step with the lines.
 */
#include "topology/curves_vtk.hpp"

#include <array>
#include <vector>

#include "core/internal_fault.hpp"
#include "core/vtk_datasets.hpp"

namespace kestrin::topology {

KStatus write_curves_vtp(const std::string& path, std::span<const DisclinationCurve> curves) {
    vtk::Polylines lines;
    std::vector<double> cos_beta, curvature, torsion, s, tangent;
    std::vector<double> length, mean_cos_beta, mean_curvature;
    for (const DisclinationCurve& c : curves) {
        const std::size_t n = c.sites.size();
        // A shorter geometry array would shift every later curve's values against its points, so
        // the mismatch is refused here.
        require(c.tangents.size() == n && c.curvatures.size() == n && c.torsions.size() == n,
                "a disclination curve's geometry does not have one entry per site");
        for (std::size_t i = 0; i < n; ++i) {
            const DisclinationSite& site = c.sites[i];
            lines.points.insert(lines.points.end(), site.position.begin(), site.position.end());
            tangent.insert(tangent.end(), c.tangents[i].begin(), c.tangents[i].end());
            // These four arrays grow in step with the point list, one entry per site.
            cos_beta.push_back(site.cos_beta);
            s.push_back(site.s);
            curvature.push_back(c.curvatures[i]);
            torsion.push_back(c.torsions[i]);
        }
        // Offsets are cumulative; back() needs an entry before the first curve, and curves of 3
        // and 5 sites then extend 0 to 0, 3, 8.
        lines.first.push_back(lines.first.back() + static_cast<std::int64_t>(n));
        lines.closed.push_back(c.is_loop ? 1 : 0);
        length.push_back(c.length);
        mean_cos_beta.push_back(c.mean_cos_beta);
        mean_curvature.push_back(c.mean_curvature);
    }
    const std::array<vtk::DataArray, 5> point_data{{{"cos_beta", 1, std::move(cos_beta)},
                                                    {"curvature", 1, std::move(curvature)},
                                                    {"torsion", 1, std::move(torsion)},
                                                    {"s", 1, std::move(s)},
                                                    {"tangent", 3, std::move(tangent)}}};
    // is_loop is copied, not moved, because lines.closed is still passed to write_polylines with
    // the rest of lines.
    const std::array<vtk::DataArray, 4> cell_data{{{"length", 1, std::move(length)},
                                                   {"is_loop", 1, lines.closed},
                                                   {"mean_cos_beta", 1, std::move(mean_cos_beta)},
                                                   {"mean_curvature", 1, std::move(mean_curvature)}}};
    return vtk::write_polylines(path, lines, point_data, cell_data);
}

}  // namespace kestrin::topology
