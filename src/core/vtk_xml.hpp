#pragma once
// The VTK XML file format as ParaView writes it uncompressed: one
// <VTKFile version="1.0" byte_order="LittleEndian" header_type="UInt64">
// whose data arrays all live in one raw <AppendedData> block after the XML.
// Each array there is an 8-byte little-endian byte count followed by its
// values, and its <DataArray> element names its place by `offset`, the
// distance from the first byte after the block's "_" marker.
//
// The data-set layouts (image data, polylines, triangles) are built on this
// in core/vtk_datasets.hpp; this file knows only arrays, documents and the
// .pvd collection that strings files into a time series.
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/kerror.hpp"

namespace kestrin::vtk {

// One named array: tuples of `components` values, stored tuple by tuple.
// The value type sets the element's `type` (Float64, Int64 or UInt8).
struct DataArray {
    std::string name;
    std::uint32_t components = 1;
    std::variant<std::vector<double>, std::vector<std::int64_t>, std::vector<std::uint8_t>> values;

    std::size_t value_count() const;
};

// The arrays of a document in the order they were added: the <DataArray>
// element of each and the bytes of the appended block.
class AppendedArrays {
public:
    // The element for `a` (indented by `indent` spaces, ending in a newline);
    // its values go to the block.
    std::string element(const DataArray& a, int indent);
    const std::vector<char>& block() const { return block_; }

private:
    std::vector<char> block_;
};

// Writes `path` whole or not at all (core/replace_file.hpp): the header line,
// <VTKFile type="{type}" ...>, `body` (the data set's elements, built with
// `arrays`), the appended block and the closing tags. A failure is KError::io
// with the system's reason.
KStatus write_document(const std::string& path, const std::string& type, const std::string& body,
                       const AppendedArrays& arrays);

// One entry of a .pvd collection: a data file (relative to the collection),
// its time and its part (several parts at one time make one multiblock).
struct CollectionEntry {
    double time = 0;
    std::uint32_t part = 0;
    std::string file;
};

// The text of a .pvd collection of `entries`, in the order given.
std::string collection_text(std::span<const CollectionEntry> entries);

// `text` with the five XML special characters escaped, for an attribute.
std::string xml_escaped(const std::string& text);

}  // namespace kestrin::vtk
