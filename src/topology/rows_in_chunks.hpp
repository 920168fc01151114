#pragma once
// Records found row by row on the parallel loop, kept per chunk so that
// joining the chunks in order gives the storage order of a serial scan.
#include <cstddef>
#include <new>
#include <vector>

#include "core/parallel.hpp"

namespace kestrin::topology {

// Runs fill(begin_row, end_row, out) over [0, rows) in chunks of at least
// the loop's grain (row_ns a row) and returns each chunk's records, in
// chunk order. A chunk may run on a pool thread, where an escaping
// exception would end the process: a failed allocation is noted there and
// raised here as std::bad_alloc, after every chunk has finished.
template <class Record, class Fill>
std::vector<std::vector<Record>> rows_in_chunks(std::size_t rows, double row_ns, Fill&& fill) {
    const std::size_t chunks = parallel_chunks(rows, kMaxChunks, row_ns);
    std::vector<std::vector<Record>> found(chunks);
    std::vector<char> failed(chunks, 0);
    parallel_for_chunk_count(rows, chunks, [&](const Chunk& c) noexcept {
        try {
            fill(c.begin, c.end, found[c.index]);
        } catch (...) {
            failed[c.index] = 1;
        }
    });
    for (char f : failed)
        if (f) throw std::bad_alloc();
    return found;
}

}  // namespace kestrin::topology
