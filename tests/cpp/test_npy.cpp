/*
 * Tests the NumPy .npy writer: the exact bytes of a small array's file, the header's padding for
 * any shape, and how failed writes are reported. The helpers give a temporary path, a scratch
 * directory deleted at scope end, a whole-file reader, and a file size limit that makes writes
 * fail part way through. Failure tests expect a KError::io carrying strerror of the errno, and
 * check that an earlier file and its directory are left as they were.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/npy.hpp"

using namespace kestrin;

namespace {
std::filesystem::path temp_file(const char* name) {
    return std::filesystem::temp_directory_path() / (std::string("kestrin_test_") + name);
}

// A fresh directory, removed with everything in it at the end of the test.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kestrin_npy_XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, so it needs the string's writable buffer; on
        // failure the test throws rather than run without a directory.
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path = tmpl;
    }
    // The destructor also runs when an ASSERT returns early, so the directory is removed either
    // way.
    ~ScratchDir() { std::filesystem::remove_all(path); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path)) out.push_back(e.path().filename().string());
        // Directory iteration order is unspecified; sorting makes the comparison with an expected
        // list stable.
        std::sort(out.begin(), out.end());
        return out;
    }
};

std::string contents(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file size limit stands in for a full disk (write(2) fails with EFBIG part
// way through, whoever runs the test); SIGXFSZ, which would end the process,
// is ignored meanwhile.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // The signal is ignored before the limit drops, so an oversized write returns EFBIG
        // instead of ending the process.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = saved_;
        // Only the soft limit changes; the hard limit stays, so the destructor can restore the
        // saved values.
        lim.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};
}  // namespace

TEST(Npy, HeaderBytesOfASmallArray) {
    const std::vector<double> data{0.5, -1.0, 2.0, 3.25, 1e300, -0.0};
    const auto path = temp_file("small.npy");
    // A longer file already at the path must be truncated, not overwritten in place.
    const std::vector<double> longer(100, 7.0);
    ASSERT_TRUE(write_npy(path.string(), longer, {100, 1, 1, 1}).has_value());
    ASSERT_TRUE(write_npy(path.string(), data, {2, 3, 1, 1}).has_value());
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 128 header bytes plus 6 doubles of 8 bytes is 176; the earlier 100-value file had 928 bytes,
    // so this size also shows it was truncated.
    ASSERT_EQ(bytes.size(), 128u + 6 * 8);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "\x93NUMPY");
    EXPECT_EQ(bytes[6], 1);
    EXPECT_EQ(bytes[7], 0);
    // Bytes 8 and 9 hold the header length as little-endian 16 bits: 128 minus 10 (6 magic, 2
    // version, 2 length) is 118.
    EXPECT_EQ(static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8), 118);
    const std::string text = "{'descr': '<f8', 'fortran_order': False, 'shape': (2, 3, 1, 1), }";
    ASSERT_EQ(text.size(), 65u);
    // The 65 text characters, 52 spaces and a newline make the 118 bytes.
    EXPECT_EQ(std::string(bytes.begin() + 10, bytes.begin() + 128), text + std::string(52, ' ') + "\n");
    double back[6];
    std::memcpy(back, bytes.data() + 128, sizeof back);
    // memcmp compares bit patterns, so -0.0 must not come back as 0.0, which EXPECT_EQ on doubles
    // would accept.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(std::memcmp(&back[k], &data[k], 8), 0);

    // NumPy must read it back, when it is available here.
    if (std::system("python3 -c 'import numpy' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no numpy";
    const std::string check = "python3 -c \"import numpy as np; a = np.load('" + path.string() +
                              "'); assert a.shape == (2, 3, 1, 1) and a.dtype == np.float64; "
                              "assert a.ravel().tolist() == [0.5, -1.0, 2.0, 3.25, 1e300, -0.0]\"";
    EXPECT_EQ(std::system(check.c_str()), 0);
    std::filesystem::remove(path);
}

TEST(Npy, HeaderIsAlwaysPaddedToSixtyFourBytes) {
    // The largest value gives the widest shape text, and the padding must still reach a multiple
    // of 64.
    for (std::uint64_t n : {1ull, 10ull, 123456789ull, 18446744073709551615ull}) {
        const std::string h = npy_header({n, n, n, n});
        EXPECT_EQ((10 + h.size()) % 64, 0u) << n;
        EXPECT_EQ(h.back(), '\n');
    }
}

TEST(Npy, UnwritablePathIsAnIoError) {
    const std::vector<double> data{1.0};
    auto r = write_npy("/nonexistent-dir/x.npy", data, {1, 1, 1, 1});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), KError::io(std::strerror(ENOENT)));
}

TEST(Npy, AFailedWriteLeavesTheEarlierFileAndNoTemporary) {
    ScratchDir dir;
    const auto path = dir.path / "q_000001.npy";
    const std::vector<double> small{1.0, 2.0};
    ASSERT_TRUE(write_npy(path.string(), small, {2, 1, 1, 1}).has_value());
    const std::string before = contents(path);
    const std::vector<double> big(4096, 3.0);
    {
        // The new file needs 128 + 4096 × 8 bytes, well past 1000; the earlier 144-byte file was
        // written before the limit.
        const FileSizeLimit full(1000);
        const auto r = write_npy(path.string(), big, {4096, 1, 1, 1});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), KError::io(std::strerror(EFBIG)));
        // A new name is not created at all.
        EXPECT_FALSE(write_npy((dir.path / "q_000002.npy").string(), big, {4096, 1, 1, 1}).has_value());
    }
    EXPECT_EQ(contents(path), before);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"q_000001.npy"});
}

TEST(Npy, ATargetThatIsADirectoryIsRefusedAndLeftAlone) {
    ScratchDir dir;
    // A non-empty directory sits at the target path, so it must neither be replaced nor emptied.
    std::filesystem::create_directory(dir.path / "stats.json");
    std::ofstream(dir.path / "stats.json" / "inside") << "x";
    const std::vector<double> data{1.0};
    const auto r = write_npy((dir.path / "stats.json").string(), data, {1, 1, 1, 1});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), KError::io(std::strerror(EISDIR)));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"stats.json"});
    EXPECT_EQ(contents(dir.path / "stats.json" / "inside"), "x");
}
