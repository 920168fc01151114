#pragma once
// The three VTK XML data sets the library writes (core/vtk_xml.hpp has the
// file format): image data (.vti) for the fields of a periodic 3D grid, poly
// data (.vtp) for polylines, and unstructured grids (.vtu) of triangles for
// the confined meshes. Every array of point data holds one tuple per point,
// every array of cell data one per line or triangle (an internal fault
// otherwise).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/fields3d.hpp"
#include "core/kerror.hpp"
#include "core/vtk_xml.hpp"

namespace kestrin::vtk {

// `values` (`comps` per vertex in the grid's order, x slowest) in VTK's point
// order, x fastest: point (i, j, l) of the image at i + nx (j + ny l).
std::vector<double> image_order(std::span<const double> values, const Grid3D& g, std::uint32_t comps);

// The image of grid g: points at (i, j, l) dx from the origin for
// 0 <= i < nx and so on (the periodic image is not repeated), the arrays
// already in image order. An empty grid is an image with the empty extent
// "0 -1" on every axis.
KStatus write_image_data(const std::string& path, const Grid3D& g, std::span<const DataArray> point_data);

// Polylines through `points` (x, y, z per point): line k runs through the
// points first[k] .. first[k+1] - 1 (first has one entry more than there
// are lines, first.front() = 0, first.back() = the point count) and, when
// closed[k], back to its first point.
struct Polylines {
    std::vector<double> points;
    std::vector<std::int64_t> first{0};
    std::vector<std::uint8_t> closed;
};
KStatus write_polylines(const std::string& path, const Polylines& lines, std::span<const DataArray> point_data,
                        std::span<const DataArray> cell_data);

// Triangles on `points` (x, y, z per point), three point indices each.
KStatus write_triangles(const std::string& path, std::span<const double> points,
                        std::span<const std::array<std::int64_t, 3>> triangles, std::span<const DataArray> point_data,
                        std::span<const DataArray> cell_data);

}  // namespace kestrin::vtk
