/*
 * Turns a DecError into its one-line message. DecError::text hands the held alternative to the
 * Text visitor, and each overload builds its sentence from the alternative's fields using the
 * library's integer and scientific formatting.
 */
#include "dec/dec_error.hpp"

#include "core/numfmt.hpp"

namespace kestrin::dec {

namespace {
// Six digits after the point, the exponent as e-3 / e2 like every other
// number the library prints.
std::string sci6(double v) { return fmt::sci(v, 6); }

// std::visit needs an overload for every alternative of DecError::Variant, so a new alternative
// will not compile until it is given a message here.
struct Text {
    std::string operator()(const DecEmptyMesh&) const { return "empty mesh"; }
    std::string operator()(const DecLengthMismatch& e) const {
        return "field length mismatch: expected " + fmt::integer(e.expected) + ", got " + fmt::integer(e.got);
    }
    std::string operator()(const DecNotWellCentred& e) const {
        // The dual volume is printed in scientific form with six digits after the point.
        return "mesh is not well-centered: simplex " + fmt::integer(e.simplex) + " has negative dual volume " +
               sci6(e.dual_volume);
    }
    std::string operator()(const DecSingularLaplacian&) const {
        return "Laplacian is singular; add a Dirichlet pin or use pseudoinverse";
    }
    std::string operator()(const DecIndexOutOfRange& e) const {
        return "index out of bounds: index " + fmt::integer(e.index) + " in collection of size " + fmt::integer(e.size);
    }
    std::string operator()(const DecLinearAlgebra& e) const { return "linear algebra error: " + e.message; }
};
}  // namespace

std::string DecError::text() const { return std::visit(Text{}, v_); }

}  // namespace kestrin::dec
