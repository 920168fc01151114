#include "alloc_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> allocations{0};
std::atomic<long> heap_calls{0};
}  // namespace

// The test binary is linked with --wrap for the C allocation functions, so
// heap use that bypasses operator new (Eigen allocates through std::malloc
// and std::realloc) is counted too.
extern "C" {
void* __real_malloc(std::size_t n);
void* __real_calloc(std::size_t count, std::size_t n);
void* __real_realloc(void* p, std::size_t n);
void* __wrap_malloc(std::size_t n) {
    heap_calls.fetch_add(1, std::memory_order_relaxed);
    return __real_malloc(n);
}
void* __wrap_calloc(std::size_t count, std::size_t n) {
    heap_calls.fetch_add(1, std::memory_order_relaxed);
    return __real_calloc(count, n);
}
void* __wrap_realloc(void* p, std::size_t n) {
    heap_calls.fetch_add(1, std::memory_order_relaxed);
    return __real_realloc(p, n);
}
}

void* operator new(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// The non-throwing form too, so that every block operator delete frees came
// from malloc (the sanitizers' own nothrow new would not pair with it).
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace kestrin::testing {

AllocationCounter::AllocationCounter() : start_(allocations.load()), heap_start_(heap_calls.load()) {}
AllocationCounter::~AllocationCounter() = default;
long AllocationCounter::count() const { return allocations.load() - start_; }
long AllocationCounter::heap_count() const { return heap_calls.load() - heap_start_; }

}  // namespace kestrin::testing
