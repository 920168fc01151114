#include "core/replace_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kestrin {
namespace {

// Distinguishes the temporaries of the threads of one process; the process
// id distinguishes processes writing into one directory (a fork pool).
std::atomic<std::uint64_t> next_serial{0};

std::string temp_path(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    char tail[64];
    std::snprintf(tail, sizeof tail, ".%ld-%llu.tmp", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(next_serial.fetch_add(1, std::memory_order_relaxed)));
    return path.substr(0, base) + "." + path.substr(base) + tail;
}

// Writes all of [p, p + n), retrying short writes and interrupted calls, in
// pieces of at most 4 MiB (one write(2) moves at most about 2 GiB).
bool write_all(int fd, const char* p, std::size_t n, int& err) {
    constexpr std::size_t chunk = std::size_t{1} << 22;
    while (n > 0) {
        const ssize_t w = ::write(fd, p, std::min(chunk, n));
        if (w < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

KStatus failure(int err) { return std::unexpected(KError::io(std::strerror(err))); }

}  // namespace

KStatus replace_file(const std::string& path, std::span<const std::span<const char>> pieces) {
    // O_EXCL: never write through a file someone else created under the
    // name; a name taken (left by a killed process, say) is passed over.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = temp_path(path);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt == 99)) return failure(errno);
    }
    int err = 0;
    bool ok = true;
    for (std::size_t i = 0; ok && i < pieces.size(); ++i) ok = write_all(fd, pieces[i].data(), pieces[i].size(), err);
    // Some file systems report a failed write only at close.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return failure(err);
    }
    return {};
}

}  // namespace kestrin
