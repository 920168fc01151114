#pragma once
// Owning arrays with the alignment the FFT plans are made for.
#include <cstddef>
#include <span>
#include <utility>

namespace kestrin::spectral {

namespace detail {
void* fft_alloc(std::size_t bytes);
void fft_free(void* p) noexcept;
}  // namespace detail

// Array allocated with the FFT library's allocator, so that it has the
// alignment its SIMD kernels were planned for. Every array handed to a
// RealFft comes from one of these. Zero-initialised; move-only.
template <class T>
class FftBuffer {
public:
    FftBuffer() = default;
    explicit FftBuffer(std::size_t n)
        : data_(n ? static_cast<T*>(detail::fft_alloc(n * sizeof(T))) : nullptr), size_(n) {
        for (std::size_t i = 0; i < n; ++i) data_[i] = T{};
    }
    FftBuffer(FftBuffer&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
    FftBuffer& operator=(FftBuffer&& o) noexcept {
        if (this != &o) {
            detail::fft_free(data_);
            data_ = std::exchange(o.data_, nullptr);
            size_ = std::exchange(o.size_, 0);
        }
        return *this;
    }
    FftBuffer(const FftBuffer&) = delete;
    FftBuffer& operator=(const FftBuffer&) = delete;
    ~FftBuffer() { detail::fft_free(data_); }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    std::span<T> span() { return {data_, size_}; }
    std::span<const T> span() const { return {data_, size_}; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace kestrin::spectral
