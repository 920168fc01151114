/*
 * Writes the VTK XML file format shared by every data set writer. AppendedArrays collects the
 * values of each DataArray into one raw byte block, each array preceded by its byte length.
 * element returns the matching DataArray tag with that array's offset. write_document wraps a body
 * and the block in a VTKFile document and hands the pieces to replace_file. collection_text builds
 * a collection listing files by time and part, and xml_escaped makes names safe inside quoted
 * attributes.
 */
#include "core/vtk_xml.hpp"

#include <bit>
#include <cstring>

#include "core/numfmt.hpp"
#include "core/replace_file.hpp"

namespace kestrin::vtk {

// The values are copied byte for byte, so the LittleEndian declared in the header holds only on
// such a machine.
static_assert(std::endian::native == std::endian::little, "the VTK writer stores native little-endian values");

namespace {

template <class T>
constexpr const char* type_name() {
    if constexpr (std::is_same_v<T, double>) return "Float64";
    if constexpr (std::is_same_v<T, std::int64_t>) return "Int64";
    if constexpr (std::is_same_v<T, std::uint8_t>) return "UInt8";
}

void append_bytes(std::vector<char>& out, const void* p, std::size_t n) {
    const auto* c = static_cast<const char*>(p);
    out.insert(out.end(), c, c + n);
}

}  // namespace

std::size_t DataArray::value_count() const {
    // The total count of values across all components, not the count of tuples.
    return std::visit([](const auto& v) { return v.size(); }, values);
}

std::string AppendedArrays::element(const DataArray& a, int indent) {
    // The offset is the block size before this array, counted from the byte after the "_" marker.
    // Example: 10 doubles first take 8 + 80 bytes, so the next array's offset is 88.
    const std::uint64_t offset = block_.size();
    const char* type = std::visit(
        [&](const auto& v) {
            using T = typename std::decay_t<decltype(v)>::value_type;
            const std::uint64_t bytes = v.size() * sizeof(T);
            // A UInt64 length prefix, as the header_type="UInt64" in the document requires.
            append_bytes(block_, &bytes, sizeof bytes);
            // An empty array gets only its zero-length prefix.
            if (bytes) append_bytes(block_, v.data(), bytes);
            return type_name<T>();
        },
        a.values);
    return std::string(static_cast<std::size_t>(indent), ' ') + "<DataArray type=\"" + type + "\" Name=\"" +
           xml_escaped(a.name) + "\" NumberOfComponents=\"" + fmt::integer(std::uint64_t{a.components}) +
           "\" format=\"appended\" offset=\"" + fmt::integer(offset) + "\"/>\n";
}

KStatus write_document(const std::string& path, const std::string& type, const std::string& body,
                       const AppendedArrays& arrays) {
    const std::string head = "<?xml version=\"1.0\"?>\n<VTKFile type=\"" + type +
                             "\" version=\"1.0\" byte_order=\"LittleEndian\" header_type=\"UInt64\">\n" + body +
                             "  <AppendedData encoding=\"raw\">\n   _";
    static constexpr char tail[] = "\n  </AppendedData>\n</VTKFile>\n";
    const std::span<const char> pieces[] = {
        {head.data(), head.size()}, {arrays.block().data(), arrays.block().size()}, {tail, sizeof tail - 1}};
    return replace_file(path, pieces);
}

std::string collection_text(std::span<const CollectionEntry> entries) {
    std::string t =
        "<?xml version=\"1.0\"?>\n<VTKFile type=\"Collection\" version=\"1.0\" byte_order=\"LittleEndian\" "
        "header_type=\"UInt64\">\n  <Collection>\n";
    for (const CollectionEntry& e : entries)
        t += "    <DataSet timestep=\"" + fmt::shortest_float(e.time) + "\" group=\"\" part=\"" +
             fmt::integer(std::uint64_t{e.part}) + "\" file=\"" + xml_escaped(e.file) + "\"/>\n";
    t += "  </Collection>\n</VTKFile>\n";
    return t;
}

std::string xml_escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Each of the five XML special characters becomes its entity, so the text can sit inside
    // either kind of quotes.
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace kestrin::vtk
