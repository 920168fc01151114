#pragma once
// Small dense solves for simplex measures: Gaussian elimination with partial
// pivoting on row-major n x n arrays.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace kestrin::dec {

// Solution of A x = b, or nullopt when a pivot falls below 1e-30.
std::optional<std::vector<double>> dense_solve(std::span<const double> a, std::span<const double> b, std::size_t n);

// The same solve on a caller's augmented n x (n+1) row-major array, which it
// overwrites; false when singular. For hot loops that keep the array on the
// stack.
bool dense_solve_in_place(double* augmented, std::size_t n, double* x);

// Determinant of A; closed forms up to n = 3, elimination beyond (0 when a
// pivot falls below 1e-30).
double dense_determinant(std::span<const double> a, std::size_t n);

}  // namespace kestrin::dec
