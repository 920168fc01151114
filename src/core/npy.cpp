#include "core/npy.hpp"

#include <bit>

#include "core/numfmt.hpp"
#include "core/replace_file.hpp"

namespace kestrin {

static_assert(std::endian::native == std::endian::little, "the .npy writer stores native little-endian doubles");

std::string npy_header(const std::array<std::uint64_t, 4>& shape) {
    std::string h = "{'descr': '<f8', 'fortran_order': False, 'shape': (" + fmt::integer(shape[0]) + ", " +
                    fmt::integer(shape[1]) + ", " + fmt::integer(shape[2]) + ", " + fmt::integer(shape[3]) + "), }";
    // Pad so that the 10-byte preamble, the header and its newline end on a
    // 64-byte boundary: (53 - len) mod 64 spaces.
    const std::size_t spaces = (53u - static_cast<unsigned>(h.size())) & 63u;
    h.append(spaces, ' ');
    h.push_back('\n');
    return h;
}

KStatus write_npy(const std::string& path, std::span<const double> data, std::array<std::uint64_t, 4> shape) {
    const std::string header = npy_header(shape);
    std::string pre = "\x93NUMPY";
    pre.push_back('\x01');
    pre.push_back('\x00');
    const auto hl = static_cast<std::uint16_t>(header.size());
    pre.push_back(static_cast<char>(hl & 0xFF));
    pre.push_back(static_cast<char>(hl >> 8));
    pre += header;

    // The data go out straight from the caller's buffer.
    const std::span<const char> pieces[] = {{pre.data(), pre.size()},
                                            {reinterpret_cast<const char*>(data.data()), data.size_bytes()}};
    return replace_file(path, pieces);
}

}  // namespace kestrin
