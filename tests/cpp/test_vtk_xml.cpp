// The byte layout of the VTK XML files (the arrays' appended block and the
// offsets that point into it), the image's point order and the names the
// 3D runs' VTK files take in the run layout.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/vtk_datasets.hpp"
#include "fd/runs/run_output3d.hpp"

using namespace kestrin;

namespace {

std::string contents(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The values of the array named `name`, read from the appended block at the
// element's offset: a UInt64 byte count, then the bytes.
template <class T>
std::vector<T> appended(const std::string& file, const std::string& name) {
    // The element's offset attribute, found by plain search (std::regex
    // draws a false maybe-uninitialized warning from GCC 12 in sanitized builds).
    const std::size_t element = file.find("Name=\"" + name + "\"");
    const std::size_t end = file.find('>', element);
    const std::size_t offset = file.find("offset=\"", element);
    EXPECT_TRUE(element != std::string::npos && offset < end) << name;
    if (element == std::string::npos || offset >= end) return {};
    const std::size_t block = file.find("<AppendedData encoding=\"raw\">\n   _") + 34;
    const std::size_t at = block + std::stoull(file.substr(offset + 8));
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, file.data() + at, sizeof bytes);
    EXPECT_EQ(bytes % sizeof(T), 0u);
    std::vector<T> out(bytes / sizeof(T));
    if (bytes) std::memcpy(out.data(), file.data() + at + sizeof bytes, bytes);
    return out;
}

}  // namespace

TEST(VtkXml, ArraysFollowEachOtherInTheBlockWithTheirByteCounts) {
    const auto path = std::filesystem::temp_directory_path() / "kestrin_test_lines.vtp";
    vtk::Polylines lines;
    lines.points = {0, 0, 0, 1, 0, 0, 1, 1, 0, 5, 5, 5, 6, 5, 5};
    lines.first = {0, 3, 5};
    lines.closed = {1, 0};
    const vtk::DataArray point_data[] = {{"s", 1, std::vector<double>{1, 2, 3, 4, 5}}};
    const vtk::DataArray cell_data[] = {{"flag", 1, std::vector<std::uint8_t>{7, 9}}};
    ASSERT_TRUE(vtk::write_polylines(path.string(), lines, point_data, cell_data));
    const std::string f = contents(path);
    std::filesystem::remove(path);
    EXPECT_NE(f.find("byte_order=\"LittleEndian\" header_type=\"UInt64\""), std::string::npos);
    EXPECT_EQ(appended<double>(f, "s"), (std::vector<double>{1, 2, 3, 4, 5}));
    EXPECT_EQ(appended<std::uint8_t>(f, "flag"), (std::vector<std::uint8_t>{7, 9}));
    EXPECT_EQ(appended<double>(f, "Points"), lines.points);
    // The closed line returns to its first point; the open one does not.
    EXPECT_EQ(appended<std::int64_t>(f, "connectivity"), (std::vector<std::int64_t>{0, 1, 2, 0, 3, 4}));
    EXPECT_EQ(appended<std::int64_t>(f, "offsets"), (std::vector<std::int64_t>{4, 6}));
    EXPECT_TRUE(f.ends_with("\n  </AppendedData>\n</VTKFile>\n"));
}

TEST(VtkXml, TheImageRunsXFastest) {
    const Grid3D g = grid3d(2, 3, 4, 1.0);
    std::vector<double> v(2 * g.vertices());
    for (std::size_t k = 0; k < g.vertices(); ++k) v[2 * k] = static_cast<double>(k), v[2 * k + 1] = -1.0 * k;
    const std::vector<double> img = vtk::image_order(v, g, 2);
    for (std::uint64_t i = 0; i < 2; ++i)
        for (std::uint64_t j = 0; j < 3; ++j)
            for (std::uint64_t l = 0; l < 4; ++l) {
                const std::size_t p = i + 2 * (j + 3 * l);
                EXPECT_EQ(img[2 * p], static_cast<double>(g.index(i, j, l)));
                EXPECT_EQ(img[2 * p + 1], -1.0 * g.index(i, j, l));
            }
}

TEST(VtkXml, TheCollectionListsItsFilesByTime) {
    const vtk::CollectionEntry e[] = {{0.5, 0, "fields_000005.vti"}, {0.5, 1, "a&b.vtp"}};
    const std::string t = vtk::collection_text(e);
    EXPECT_NE(t.find("<DataSet timestep=\"0.5\" group=\"\" part=\"0\" file=\"fields_000005.vti\"/>"),
              std::string::npos);
    EXPECT_NE(t.find("part=\"1\" file=\"a&amp;b.vtp\"/>"), std::string::npos);
}

TEST(VtkXml, TheRunsVtkFilesAreOfTheRunLayout) {
    for (const char* name : {"fields_000001.vti", "lines_1234567.vtp", "run.pvd", "q_000010.npy"})
        EXPECT_TRUE(fd::is_run_file_name(name)) << name;
    for (const char* name : {"fields_00001.vti", "fields_000001.vtp", "lines_000001.vti", "lines_0000001.vtp",
                             "run.pvd.tmp", "fields_.vti", "other.vti", "q_000001.vti"})
        EXPECT_FALSE(fd::is_run_file_name(name)) << name;
    EXPECT_TRUE(fd::snapshot_path("d", "lines", 42, ".vtp").ends_with("lines_000042.vtp"));
}
