/*
 * Docstrings for the braid functions, held as compile-time C strings that the binding code places
 * after each signature line. They cover defect detection by a thresholded density and by director
 * winding, and the tracking of defect frames into worldlines, braid words, permutations and
 * periods. There is no executable code here, so a change in wording changes only the Python help
 * text.
 */
#pragma once
// Docstrings of the braid group, after their signature lines.

namespace kpy::braid_docs {

// The numbers in this text are consistent with each other: 0.05 * sqrt 2 is about 0.0707, and pi /
// 2, about 1.571, divided by that is about 22.
inline constexpr const char* kDetectDoc =
    "Detect defects by the saddle-splay density, thresholded.\n"
    "\n"
    "`threshold` bounds the SADDLE-SPLAY quantity\n"
    "`d_x Qxy d_y Qxx - d_x Qxx d_y Qxy`, taken by central differences, which is\n"
    "what the reference implementation marks its defects with. It is not an\n"
    "angle, and its scale follows the field's own gradients: the reference draws\n"
    "at `0.05 * S0`, about 0.07 for `S0 = sqrt 2`. Passing an angle such as\n"
    "`pi / 2` is 22 times too large and returns nothing on a smooth field while\n"
    "still firing on a noisy initial condition, which makes the mistake look like\n"
    "a physical result.\n"
    "\n"
    "Prefer [`braid_detect_defects_winding`], which reads the director's holonomy\n"
    "and needs no threshold.\n"
    "\n"
    "Returns one `(x, y, charge)` triple per detected defect.";

// Layout example: with nx=4 and ny=3, cell (2, 1) sits at index 2*3+1 = 7. Charges are in half
// units, so a returned +1 is a +1/2 disclination and +2 is an integer +1 core.
inline constexpr const char* kWindingDoc =
    "Detect defects by the director's winding on an `nx * ny` grid.\n"
    "\n"
    "Sums the wrapped director increments round each contour, so a `+1/2` core\n"
    "returns a half turn and a `-1/2` core minus that. There is no threshold to\n"
    "choose: the sum is a topological quantity and takes one of a few values.\n"
    "\n"
    "**Memory layout.** `qxx[x * ny + y]` and `qxy[x * ny + y]` give the two\n"
    "independent components at grid cell `(x, y)`, so the flat arrays run with\n"
    "`x` as the slow index. A numpy array indexed `[row, column]` is transposed\n"
    "with respect to this: pass `numpy.ascontiguousarray(field.T).ravel()`, and\n"
    "`mask` in the same layout. Feeding the untransposed array returns positions\n"
    "with the axes swapped and, on any field that is not symmetric, the wrong\n"
    "defects.\n"
    "\n"
    "`mask` marks the cells inside the domain; a contour is read only where all\n"
    "of its corners are in.\n"
    "\n"
    "`dual` chooses the contour lattice. The default contours enclose the points\n"
    "at `(x + 1/2, y + 1/2)`, and a core sitting on a grid node then shares its\n"
    "singular corner between the contours around it, which reads twice the\n"
    "charge. With `dual=True` the components are averaged over each 2 by 2 block\n"
    "first and the contours enclose the grid nodes, which is the setting for a\n"
    "field whose cores sit on grid points, such as an analytic test field. A\n"
    "solver's own output has cores in general position and wants the default.\n"
    "\n"
    "Returns one `(x, y, charge)` triple per detected defect, charge in half\n"
    "units: `+1` is a `+1/2` disclination and `+2` an integer `+1` core. Before\n"
    "September 2026 this returned the sign alone, so an integer core came back\n"
    "as a half.";

// Input is a list of frames, each a list of (x, y, charge) triples, the same form the detectors
// above return.
inline constexpr const char* kFromFramesDoc =
    "Track a defect-position time series into worldlines and extract the braid.\n"
    "\n"
    "`frames` is a list of frames, each a list of `(x, y, charge)` triples.";

// Example: perm = [2, 0, 1] means the strand that started at position 0 ends at position 2.
inline constexpr const char* kPermutationDoc =
    "The permutation induced on the strands: `perm[i]` is the final position of\n"
    "the strand that started at position `i`.";

// Example: the codes [1, -2, 1, -2] give [1, -2]. A word with no exact repetition is returned
// whole.
inline constexpr const char* kPeriodDoc =
    "The shortest generating period if the word is an exact repetition, else\n"
    "the whole word (as signed codes).";

// Takes the same frames as kFromFramesDoc, but returns only the strand count and the codes rather
// than a braid object.
inline constexpr const char* kWordFromFramesDoc =
    "Track a defect-position time series and extract its braid word.\n"
    "\n"
    "`frames` is a list of frames, each a list of `(x, y, charge)` triples.\n"
    "Returns `(n_strands, codes)`.";

}  // namespace kpy::braid_docs
