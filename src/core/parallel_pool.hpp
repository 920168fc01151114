#pragma once
// Internal to the parallel loop: the hook by which a forked child drops the
// parent's thread limit (core/parallel.cpp) when the pool notices the fork.
namespace kestrin::detail {
void limit_forked_child() noexcept;
}  // namespace kestrin::detail
