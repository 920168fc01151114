#pragma once
// Counts the test binary's heap allocations (operator new is replaced in
// alloc_counter.cpp, a translation unit of its own so that no call site
// sees the malloc behind it).
namespace kestrin::testing {

// Allocations made between the construction and the end of `count()`.
class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    long count() const;
    // Calls of malloc, calloc and realloc from code linked into the test
    // binary, operator new's own included.
    long heap_count() const;

private:
    long start_, heap_start_;
};

}  // namespace kestrin::testing
