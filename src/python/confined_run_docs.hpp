/*
 * Docstrings for the ConfinedRun class and its methods, held as compile-time C strings. The class
 * text gives the model, the constants and the threading, error and order-parameter conventions.
 * The method texts cover stepping, relaxing, resetting, replacing the field, reading defects,
 * statistics and parameters, and writing the state. The run-away rules stated for step and relax
 * match the class text: the failed state is kept, and further steps are refused until reset or
 * set_q.
 */
#pragma once
// Docstrings of ConfinedRun.

namespace kpy::confined_run_docs {

// Worked constants: with xi = 4, a = -16384/16 = -1024 and c = 1024. With la = 8, zeta = 16384/64
// = 256. eta = 128 sqrt 10 is about 404.8. At s = sqrt 2 the reported norm is s / sqrt 2 = 1. The
// free-slip speed factor 2 sqrt 2 is about 2.83.
inline constexpr const char* kClass =
    "One confined active nematic run, stepped from Python.\n"
    "\n"
    "At each step the Stokes problem is solved for the velocity from the stress\n"
    "of the current Q (stream function and vorticity, two Poisson solves by\n"
    "preconditioned conjugate gradients), and the Q field is advanced by\n"
    "\n"
    "    dQ/dt + u.grad Q = H / gamma + S\n"
    "\n"
    "with the Frank term implicit, so that the step is bounded by accuracy\n"
    "rather than by the smallest element; the bulk, advection and co-rotation\n"
    "terms are explicit. Boundary vertices are pinned to the anchored value\n"
    "after every step. `\"noslip\"` is the clamped plate (psi = 0, dpsi/dn = 0)\n"
    "and `\"freeslip\"` the simply supported plate (psi = 0, Laplacian psi = 0),\n"
    "which on a disc under uniform load runs faster than no slip by exactly\n"
    "2 sqrt 2; both take the same anchoring, so the two are an A/B on one mesh.\n"
    "\n"
    "The constants follow from two lengths with K = 16384: a = -K / xi^2,\n"
    "c = K / xi^2 (equilibrium order s0 = sqrt 2), zeta = K / la^2, gamma = 100,\n"
    "lambda = 1, eta = 128 sqrt 10. A run copies its mesh, belongs to the thread\n"
    "that created it (another thread may pickle or copy it, and gets\n"
    "RuntimeError for anything else), and releases the interpreter lock while it\n"
    "steps; Ctrl-C stops it after the last whole step. When the field runs away,\n"
    "`step` and `relax` raise RuntimeError with a diagnostic and leave the failed\n"
    "state in place for inspection; further steps are refused until `reset` or\n"
    "`set_q`. The order parameter it reports is the Frobenius norm sqrt(tr Q^2) =\n"
    "s / sqrt 2 of Q = s (n n^T - I/2), about 1 where s = s0 = sqrt 2. Equations,\n"
    "options and conventions: docs/models.md in the source tree.";

// A run that ran away keeps its failed state and refuses to step until reset or set_q. The
// interrupt stops only after a whole step.
inline constexpr const char* kStep =
    "Advance the run by `n` steps.\n"
    "\n"
    "Raises RuntimeError if the field runs away, naming the step, the worst\n"
    "vertex and whether it sits on the wall; the state at the failure stays in\n"
    "place, so it can be inspected. A run that ran away refuses to step again\n"
    "until `reset` or `set_q`. KeyboardInterrupt stops after the last whole step.\n"
    "`progress=True` (keyword only) shows a tqdm progress bar (needs the tqdm package).";

// Returns a pair (steps taken, last change). Steps taken is at most n and is smaller when tol was
// reached first. The clock is unchanged.
inline constexpr const char* kRelax =
    "Relax the field with the flow switched off.\n"
    "\n"
    "Runs at most `n` passive steps and stops early once the largest change in\n"
    "Q falls below `tol`; returns `(steps taken, last change)`. Starting an\n"
    "active run from a settled field rather than from noise is a different\n"
    "initial condition, so use it deliberately. Time does not advance. Raises\n"
    "the run-away RuntimeError like `step`. `progress=True` (keyword only) shows a\n"
    "tqdm progress bar.";

// The reset run continues exactly as a new run of the same seed would.
inline constexpr const char* kReset =
    "Draw a fresh random initial field and reset the clock.\n"
    "\n"
    "The run then continues exactly as a new run of the same seed would.";

// The array must have one row per vertex and two columns. The anchoring is re-imposed after the
// field is replaced, so wall values in the input are overwritten.
inline constexpr const char* kSetQ =
    "Replace the field, then re-impose the anchoring on the wall.\n"
    "\n"
    "Takes `(n_vertices, 2)`; use it to resume from a saved state.";

// Default merge example: if the largest element is 0.2 long, cores of the same sign closer than
// 0.3 count as one.
inline constexpr const char* kDefects =
    "Detected disclinations as `(x, y, charge)`, charge in half units.\n"
    "\n"
    "`merge` is the distance within which two cores of the same sign are read\n"
    "as one; it defaults to one and a half of the largest element.";

// Eleven keys. The iteration counts describe only the last step, and a count equal to the cap
// means that solve did not converge.
inline constexpr const char* kStats =
    "Per-step diagnostics as a dict.\n"
    "\n"
    "Keys: step, time, n_plus, n_minus, charge, s_median, speed_max, worst_dq,\n"
    "courant, cg_iterations, stokes_iterations. The iteration counts are those\n"
    "of the last step; a solve that reached its iteration cap reports the cap\n"
    "and its last iterate is used as it stands.";

// Describes the parameters accessor, which returns the constants as a dict.
inline constexpr const char* kParams = "The dimensional constants, as a dict.";
// Describes the free_energy accessor, which evaluates the current field.
inline constexpr const char* kFreeEnergy = "Landau-de Gennes free energy of the current field.";
// The vectors are padded to three components with z = 0. For example, director_angle 0 writes the
// director (1, 0, 0). Velocity is solved from Q first when the run holds none.
inline constexpr const char* kToVtk =
    "Write the run's state as a VTK XML unstructured grid of triangles (`.vtu`, binary appended,\n"
    "little-endian) in the plane z = 0, which ParaView opens: the mesh's `wall` and `wall_normal`\n"
    "(as `ConfinedMesh.to_vtk`) and the point arrays `Q` (the 2D tensor [[Qxx, Qxy], [Qxy, -Qxx]]\n"
    "as a full 3x3 tensor row by row), `S` (as `order_parameter`), `director` (cos t, sin t, 0)\n"
    "with t = `director_angle`, `velocity` (u_x, u_y, 0) and `stream_function`. The velocity is\n"
    "the one `velocity` reads (solved from Q first when the run holds none). OSError when the\n"
    "file cannot be written.";

}  // namespace kpy::confined_run_docs
