/*
 * Writes three kinds of VTK XML data sets: image data for a 3D grid, poly data for polylines and
 * an unstructured grid of triangles. Each writer builds the XML body as a string and, through one
 * AppendedArrays, adds the raw bytes of every data array to a single appended block. data_section
 * and points_section check each array's size before adding it. The order in which element is
 * called fixes the byte offsets in the block, so sections are built in the same order as they
 * appear in the body. write_document then joins body and block into one file.
 */
#include "core/vtk_datasets.hpp"

#include "core/internal_fault.hpp"
#include "core/numfmt.hpp"

namespace kestrin::vtk {
namespace {

// Point, line and cell counts in decimal, for the Number... attributes.
std::string count(std::uint64_t n) { return fmt::integer(n); }

// <PointData> or <CellData> with its arrays, each holding `tuples` tuples.
std::string data_section(const char* tag, std::span<const DataArray> arrays, std::uint64_t tuples,
                         AppendedArrays& out) {
    std::string s = std::string("      <") + tag + ">\n";
    for (const DataArray& a : arrays) {
        // A component count of zero is rejected first. Otherwise every tuple-less array would
        // match. Example: 10 tuples of a 3-component array need exactly 30 values.
        require(a.components > 0 && a.value_count() == tuples * a.components,
                "a VTK data array does not hold one tuple per point or cell");
        s += out.element(a, 8);
    }
    return s + "      </" + tag + ">\n";
}

std::string points_section(std::span<const double> xyz, AppendedArrays& out) {
    // The coordinates are copied because a DataArray owns its values. Points are always three
    // components, x, y and z.
    const DataArray points{"Points", 3, std::vector<double>(xyz.begin(), xyz.end())};
    return "      <Points>\n" + out.element(points, 8) + "      </Points>\n";
}

}  // namespace

std::vector<double> image_order(std::span<const double> values, const Grid3D& g, std::uint32_t comps) {
    const std::uint64_t nx = g.nx(), ny = g.ny(), nz = g.nz();
    // Example of the reorder below: with nx=2, ny=3 and nz=4, point (1, 2, 3) ends up at 1 + 2 (2
    // + 3·3) = 23.
    require(values.size() == g.vertices() * comps, "image_order: the values do not fill the grid");
    std::vector<double> out(values.size());
    // Point (i, j, l) goes from (i ny + j) nz + l to i + nx (j + ny l).
    std::size_t to = 0;
    // The output is filled in sequence with l outermost and i innermost, so `to` runs through the
    // VTK order with x fastest. The source position is looked up through the grid's own index.
    for (std::uint64_t l = 0; l < nz; ++l)
        for (std::uint64_t j = 0; j < ny; ++j)
            for (std::uint64_t i = 0; i < nx; ++i) {
                const double* from = values.data() + g.index(i, j, l) * comps;
                for (std::uint32_t c = 0; c < comps; ++c) out[to++] = from[c];
            }
    return out;
}

KStatus write_image_data(const std::string& path, const Grid3D& g, std::span<const DataArray> point_data) {
    // An empty grid is VTK's empty extent "0 -1" on every axis (an axis may
    // be past the int64 range then; a grid with storage never is).
    const auto last = [&](std::uint64_t n) {
        // Example: nx=4 gives "3", so that axis reads "0 3". An empty grid gives "-1" on every
        // axis, whatever its sizes, so no size is ever cast to int64 then.
        return g.empty() ? std::string("-1") : fmt::integer(static_cast<std::int64_t>(n) - 1);
    };
    const std::string extent = "0 " + last(g.nx()) + " 0 " + last(g.ny()) + " 0 " + last(g.nz());
    // One spacing is written for all three axes because the grid has a single dx.
    const std::string dx = fmt::shortest_float(g.dx());
    AppendedArrays arrays;
    std::string body = "  <ImageData WholeExtent=\"" + extent + "\" Origin=\"0 0 0\" Spacing=\"" + dx + " " + dx + " " +
                       dx + "\" Direction=\"1 0 0 0 1 0 0 0 1\">\n    <Piece Extent=\"" + extent + "\">\n";
    // Point data must hold one tuple per grid vertex. The arrays must already be in image order,
    // as image_order produces.
    body += data_section("PointData", point_data, g.vertices(), arrays);
    body += "      <CellData>\n      </CellData>\n    </Piece>\n  </ImageData>\n";
    return write_document(path, "ImageData", body, arrays);
}

KStatus write_polylines(const std::string& path, const Polylines& lines, std::span<const DataArray> point_data,
                        std::span<const DataArray> cell_data) {
    const std::size_t n_lines = lines.closed.size();
    const std::size_t n_points = lines.points.size() / 3;
    // The size check on `first` comes before front() and back(), so an empty table never reaches
    // them. The last entry must equal the point count, which keeps every index in range.
    require(lines.points.size() % 3 == 0 && lines.first.size() == n_lines + 1 && lines.first.front() == 0 &&
                static_cast<std::size_t>(lines.first.back()) == n_points,
            "write_polylines: the line table does not match the points");
    // A closed line repeats its first point at the end, so that ParaView
    // draws the closing segment.
    std::vector<std::int64_t> connectivity, offsets;
    // The reserve covers the case where every line is closed and adds one extra index.
    connectivity.reserve(n_points + n_lines);
    offsets.reserve(n_lines);
    for (std::size_t k = 0; k < n_lines; ++k) {
        // Example: first {0, 3, 5} and closed {1, 0} give connectivity 0 1 2 0 3 4 and offsets 4
        // 6. Each offset is the end of its line in connectivity.
        for (std::int64_t p = lines.first[k]; p < lines.first[k + 1]; ++p) connectivity.push_back(p);
        // A closed line with no points adds nothing, so it stays empty.
        if (lines.closed[k] && lines.first[k + 1] > lines.first[k]) connectivity.push_back(lines.first[k]);
        offsets.push_back(static_cast<std::int64_t>(connectivity.size()));
    }
    AppendedArrays arrays;
    std::string body = "  <PolyData>\n    <Piece NumberOfPoints=\"" + count(n_points) +
                       "\" NumberOfVerts=\"0\" NumberOfLines=\"" + count(n_lines) +
                       "\" NumberOfStrips=\"0\" NumberOfPolys=\"0\">\n";
    body += data_section("PointData", point_data, n_points, arrays);
    // Cell data holds one tuple per line.
    body += data_section("CellData", cell_data, n_lines, arrays);
    body += points_section(lines.points, arrays);
    // Connectivity and offsets follow the points in the appended block, in the order they are
    // appended here.
    body += "      <Lines>\n" + arrays.element({"connectivity", 1, std::move(connectivity)}, 8) +
            arrays.element({"offsets", 1, std::move(offsets)}, 8) + "      </Lines>\n";
    body += "    </Piece>\n  </PolyData>\n";
    return write_document(path, "PolyData", body, arrays);
}

KStatus write_triangles(const std::string& path, std::span<const double> points,
                        std::span<const std::array<std::int64_t, 3>> triangles, std::span<const DataArray> point_data,
                        std::span<const DataArray> cell_data) {
    require(points.size() % 3 == 0, "write_triangles: points are not (x, y, z) triples");
    const std::size_t n_points = points.size() / 3, n_cells = triangles.size();
    std::vector<std::int64_t> connectivity, offsets;
    connectivity.reserve(3 * n_cells);
    offsets.reserve(n_cells);
    for (const auto& t : triangles) {
        for (std::int64_t v : t) {
            // Each corner must be an existing point. An out-of-range index is an internal fault,
            // not an error status.
            require(v >= 0 && static_cast<std::size_t>(v) < n_points, "write_triangles: a corner is not a point");
            connectivity.push_back(v);
        }
        // Offsets come out as 3, 6, 9 and so on: the end of each triangle in connectivity.
        offsets.push_back(static_cast<std::int64_t>(connectivity.size()));
    }
    constexpr std::uint8_t kTriangle = 5;  // VTK_TRIANGLE
    AppendedArrays arrays;
    std::string body = "  <UnstructuredGrid>\n    <Piece NumberOfPoints=\"" + count(n_points) + "\" NumberOfCells=\"" +
                       count(n_cells) + "\">\n";
    body += data_section("PointData", point_data, n_points, arrays);
    body += data_section("CellData", cell_data, n_cells, arrays);
    body += points_section(points, arrays);
    body += "      <Cells>\n" + arrays.element({"connectivity", 1, std::move(connectivity)}, 8) +
            arrays.element({"offsets", 1, std::move(offsets)}, 8) +
            arrays.element({"types", 1, std::vector<std::uint8_t>(n_cells, kTriangle)}, 8) + "      </Cells>\n";
    body += "    </Piece>\n  </UnstructuredGrid>\n";
    return write_document(path, "UnstructuredGrid", body, arrays);
}

}  // namespace kestrin::vtk
