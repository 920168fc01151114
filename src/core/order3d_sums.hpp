#pragma once
// Sums over the vertices of a 3D order tensor field of the scalar order S and
// the biaxiality P (core/order3d_closed_form.hpp), vectorised and shared over
// the threads.
//
// The order of the additions depends only on the vertex count: the vertices
// are cut into blocks of a fixed size (a multiple of 8, at least 8192
// vertices, more for fields of over 8M vertices so that there are at most
// 1024 blocks); within a block vertex v is added to accumulator v mod 8, the
// eight accumulators are summed pairwise, and the block sums in block order.
// So the sums are the same to the bit on every instruction set and thread
// count.
#include <cstddef>

namespace kestrin {

struct OrderSums {
    double s, p;
};

// `q` holds n vertices of five interleaved values (q11, q12, q13, q22, q23).
// A non-finite entry makes both sums NaN; n = 0 gives zeros.
OrderSums order_sums_3d(const double* q, std::size_t n) noexcept;

}  // namespace kestrin
