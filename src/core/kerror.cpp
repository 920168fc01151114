/*
 * Formats a KError as text in two styles by visiting its variant, with one lambda per alternative
 * in each. display gives the user-facing message and debug a struct-like form. Overload merges the
 * lambdas into one callable, so std::visit calls the one whose parameter matches the held type.
 * Screening::debug formats the screening option in the same debug style.
 */
#include "core/kerror.hpp"

#include "core/numfmt.hpp"
#include "core/quoted.hpp"

namespace kestrin {
namespace {
// Inherits from every lambda and pulls all their call operators into one overload set; the
// deduction guide lets Overload{...} take the lambdas' own types.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

std::string KError::display() const {
    return std::visit(Overload{
                          [](const DimensionMismatch& e) {
                              // Every branch returns std::string, as std::visit needs one result
                              // type for all alternatives.
                              return "dimension mismatch: expected " + fmt::integer(e.expected) + ", got " +
                                     fmt::integer(e.got);
                          },
                          [](const ConvergenceFailure& e) {
                              return "convergence failure after " + fmt::integer(e.iters) +
                                     " iterations (residual = " + fmt::sci(e.residual, 3) + ")";
                          },
                          [](const InvalidParams& e) { return "invalid parameter: " + e.message; },
                          [](const Io& e) { return "I/O error: " + e.message; },
                      },
                      v_);
}

std::string KError::debug() const {
    return std::visit(Overload{
                          [](const DimensionMismatch& e) {
                              return "DimensionMismatch { expected: " + fmt::integer(e.expected) +
                                     ", got: " + fmt::integer(e.got) + " }";
                          },
                          [](const ConvergenceFailure& e) {
                              return "ConvergenceFailure { iters: " + fmt::integer(e.iters) +
                                     ", residual: " + fmt::debug(e.residual) + " }";
                          },
                          [](const InvalidParams& e) { return "InvalidParams(" + quoted(e.message) + ")"; },
                          [](const Io& e) { return "Io(" + quoted(e.message) + ")"; },
                      },
                      v_);
}

// The length is shown only when has_length is set; otherwise the result is "None" whatever length
// holds.
std::string Screening::debug() const { return has_length ? "Length(" + fmt::debug(length) + ")" : "None"; }

}  // namespace kestrin
