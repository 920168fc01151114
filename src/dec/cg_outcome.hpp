#pragma once
// What the conjugate-gradient loop (pcg.hpp) reports: the iterations it took
// (one counts once its product A p is formed) and why it stopped short of
// the tolerance, if it did.
#include <cstddef>

namespace kestrin::dec {

struct CgOutcome {
    std::size_t iterations = 0;
    // The right-hand side, a residual norm or p.Ap was not finite: the loop
    // stopped at once (a non-finite right-hand side leaves NaN in every free
    // unknown, so the caller's state shows the blow-up instead of hiding it).
    bool non_finite = false;
    // The loop stopped because its SolvePoll said so; the unknowns hold the
    // last iterate.
    bool cancelled = false;
    // The loop stopped on a breakdown: p.Ap too small to divide by while the
    // residual was still above the tolerance, so the unknowns are not the
    // solution.
    bool broke_down = false;
};

}  // namespace kestrin::dec
