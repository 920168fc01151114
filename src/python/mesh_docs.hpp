/*
 * Holds the mesh group's docstrings as compile-time C string literals: the curve constructors and
 * sampler, the mesh class and its builder, and the mesh's quality, charge and anchoring readouts.
 * Layout comes from the embedded newlines, with Markdown code spans and numpy-style section
 * headings. Nothing here computes anything. Every formula and figure below lives only in the text,
 * so a change in behaviour elsewhere has to be matched here by hand.
 */
#pragma once
// Docstrings of the mesh group (after each signature line).
namespace kpy::mesh_docs {

// Worked case: with `q = 2`, `k = 2` and `a = r/4`. At `u = 0` with `d = 1`, `x = a(3 + 1) = r`,
// so `r` is the cusp tip's distance from the centre. At `d = 0.9` that point sits at `3.9a`, or
// `95.55` for `r = 98`.
inline constexpr const char* kEpitrochoid =
    "The regularised epitrochoid, `k = 2(q - 1)` cusps at outer scale `r`.\n\n```text\nx(u) = a [ (k+1) cos u + d "
    "cos((k+1) u) ],   a = r / (k + 2)\ny(u) = a [ (k+1) sin u + d sin((k+1) u) ]\n```\n\n`d = 1` is the "
    "epicycloid with true cusps; `d = 0` is a circle. `q = 1`\nis the circle, `1.5` the cardioid, `2` the nephroid, "
    "`2.5` the\ntrefoiloid, `3` the quatrefoiloid.";

// The `auto` threshold scales with the curve itself. For a circle-equivalent radius `R`, a sample
// is reported when its radius of curvature falls below `R/4`. Within each run of such samples only
// the tightest is reported, which is why the text promises that units and mesh size cannot move
// the answer.
inline constexpr const char* kFromPoints =
    "A wall given as a closed table of points, in order along it.\n\n`points` is `(n, 2)` and must not repeat the "
    "first point at the end: the\ncurve closes on its own. The parametrisation is the sample index, so\n"
    "`curve.point(k)` returns row `k` exactly, and sampling more densely where\nthe wall turns is how a sharp "
    "feature is described.\n\n`features` are sample indices, as floats, or `\"auto\"`, which reports the\nsamples "
    "whose radius of curvature falls below a quarter of the curve's\ncircle-equivalent radius, one per run, at the "
    "tightest of each. That\nscale is the wall's own, so the answer is independent of the units the\npoints came in "
    "and of the mesh they are later meshed at. A circle sits\nat exactly that radius everywhere and reports none.\n\n"
    "A true corner stays a corner under the spline, and the boundary sampling\nsteps across it in one go: the "
    "director then turns by more than a\nquarter turn in a single step and [`ConfinedMesh::imposed_charge`]\nreports "
    "the wrap, with a worst step past 90 degrees and a non-zero count\nbeside it. A square sampled at 40 points a "
    "side reads 0.5 rather than 1,\nand refining to 160 a side reads the same, since the corner is scale\nfree. "
    "Round the corner over a radius the sampling resolves.";

// Features come in the caller's parameter. The text says they are converted to sample indices, so
// the same cusp can be named either way. Raising `samples` is the only resolution control this
// constructor offers.
inline constexpr const char* kFromCallable =
    "A wall given as a parametrisation `f(u) -> (x, y)` over `[0, period)`.\n\n`f` is evaluated at `samples` "
    "points, uniformly in `u`, and the result is\nsplined. `features` are given in the caller's own parameter and "
    "converted\nto sample indices, so a cusp at `u = pi` stays at `u = pi`, or `\"auto\"`\nto read them off the "
    "curvature.\n\nResolution is the sample count: a wall that turns inside one sample\ninterval is described by "
    "raising `samples`, or by tabulating it directly\nwith `from_points`.";

// Sampling is uniform in the parameter, not in arc length, so points bunch where the
// parametrisation is slow.
inline constexpr const char* kSample =
    "`n` points spread uniformly in the parameter, as an `(n, 2)` array.\n\nThis is the wall to plot, and it is "
    "independent of any mesh.";

// Class docstring. Because the wall samples are the first `n_boundary` vertices in curve order,
// boundary data can be indexed by vertex number without a lookup.
inline constexpr const char* kConfinedMeshClass =
    "A boundary-conforming graded mesh of a curve's interior.\n\n"
    "The wall's own samples are the first `n_boundary` vertices, in order\nalong the curve, so the anchoring indexes "
    "them directly.";

// A worked figure for the `h_min` advice: the diffusive limit `gamma h^2 / (4 K)` scales as `h^2`.
// At `h_min = 0.3` it is `0.0225 gamma/K`, and halving `h_min` quarters it. The stable timestep
// shrinks by the same factor, so the step count for a given time grows fourfold.
inline constexpr const char* kConfinedMesh =
    "Build a boundary-conforming graded mesh of a curve's interior.\n\n"
    "The wall is sampled so that no arc exceeds a fraction of the local\nradius of curvature; layers march inward "
    "along the normal at the local\nsize; the rest is filled by seeded dart throwing. All points are then\n"
    "Delaunay-triangulated (Bowyer-Watson), smoothed and re-triangulated.\n\n"
    "Parameters\n----------\n"
    "curve : PlaneCurve\n    The wall.\n"
    "h_bulk : float\n    Target element size away from any feature.\n"
    "h_min : float\n    Smallest element size, used at a cusp. Set it from the local radius of\n    curvature: four "
    "elements across the tip is what a charge measurement\n    needs, and the explicit diffusive limit "
    "`gamma h^2 / (4 K)` has to stay\n    above the timestep, so this parameter sets the run length.\n"
    "grade : float\n    Geometric growth of element size per layer, marching inward.\n"
    "boundary_frac : float\n    Boundary arc as a fraction of the local radius of curvature.\n"
    "smooth_passes : int\n    Passes of area-weighted smoothing over the interior vertices; the wall\n    never "
    "moves.\n"
    "seed : int\n    Seed for the dart throwing, so a mesh is reproducible.\n"
    "cusp_edge : float\n    Length of the two boundary edges meeting at a cusp vertex, for the\n    sharp treatment "
    "at `d = 1`; zero samples the feature naively.\n\n"
    "Cost\n----\n"
    "Point generation and the Delaunay stage both grow close to linearly\nwith the vertex count; the dart throwing "
    "dominates. Measured on a\nnephroid at `d = 0.85` and `r = 60` with `smooth_passes = 0`: 3.8k\nvertices 0.2 s, "
    "8.2k 0.45 s, 12.7k 0.9 s. Each smoothing pass\nre-triangulates, about 0.05 s per pass at 12k. Halving `h_bulk` "
    "quadruples\nthe vertex count and somewhat more than quadruples the cost. A mesh\nis capped at 2000000 "
    "vertices.\n\n"
    "Returns\n-------\nConfinedMesh\n\n"
    "Examples\n--------\n"
    ">>> import kestrin as v\n"
    ">>> c = v.PlaneCurve.epitrochoid(q=2.0, d=0.9, r=98.0)\n"
    ">>> m = v.confined_mesh(c, h_bulk=1.5, h_min=0.3)\n"
    ">>> m.min_angle_deg > 15.0\n"
    "True\n"
    ">>> charge, worst_deg, over = m.imposed_charge(1.0)";

// The reason given for preferring `worst_cot_weight`: `cot(theta)` is negative only for `theta`
// above 90 degrees. A small minimum angle therefore leaves every weight positive.
inline constexpr const char* kMinAngle =
    "Smallest angle over all triangles, in degrees.\n\n"
    "This is the element shape measure. The mesher aims to keep it above\nabout 25 degrees; the worst triangles sit "
    "where the wall turns within a\nfew elements, at cusps. The nephroid `epitrochoid(2.0, d=1.0, r=60.0)`\n"
    "measures 22.7 degrees at `h_bulk = 1.0` and `h_min = 0.25` against 20.1\nat `h_bulk = 3.0` and `h_min = 0.8`.\n\n"
    "The quantity that reaches the operator is `worst_cot_weight`: a\ncotangent weight turns negative at an angle "
    "past a right angle, not at\na small one.";

// The half-turn limit on the doubled angle means a quarter-turn limit on the director itself. A
// step past 90 degrees books the wrong branch, which is why the corner case in `kFromPoints` reads
// 0.5 instead of 1.
inline constexpr const char* kImposedCharge =
    "Total defect charge the anchoring imposes, read off this mesh's own\nboundary.\n\n"
    "Returns `(charge, worst_step_deg, steps_over_90_deg)`. The charge is the\nwinding of the anchored director as a "
    "line field, in units of a full\ndefect, so tangential anchoring on a smooth wall returns 1.\n\n"
    "The two diagnostics say whether the sampling resolved the wall: the\ndoubled-angle increment between "
    "neighbouring boundary vertices has to\nstay under a half turn for the wrap to book the right branch, and a\n"
    "lattice mask at a cusp is exactly where that fails.\n\n"
    "Read this number rather than the geometry parameters: a mesh too\ncoarse for its own wall reports the charge "
    "it will actually impose.";

// Check at `theta = 0`, `q_anchor = 1`: `nn = (1, 0)` and `m = (0, -1)`, giving `Qxx = -s0/2` and
// `Qxy = 0`. Both formulas agree with `s0 (m m - I/2)`, whose trace is zero.
inline constexpr const char* kAnchoringQ =
    "The Dirichlet `(Qxx, Qxy)` the anchoring pins at each boundary vertex,\n`(n_boundary, 2)`.\n\n"
    "With `phi = q_anchor * theta` and `nn = (cos phi, sin phi)`:\n\n```text\nQxx =  s0 (nn_y^2 - 1/2)\n"
    "Qxy = -s0 nn_x nn_y\n```\n\n"
    "This is `Q = s0 (m m - I/2)` for `m` the vector at angle `q theta`\nturned by a quarter turn, which at "
    "`q_anchor = 1` is the wall tangent:\nplanar anchoring.";

// `m` is `nn` rotated a quarter turn clockwise. That is why its components are `(sin phi, -cos
// phi)`.
inline constexpr const char* kAnchoringDirector =
    "The anchored director at each boundary vertex, `(n_boundary, 2)`.\n\n"
    "The unit vector `m` of `anchoring_q`, `(sin phi, -cos phi)`, which is the\nwall tangent at `q_anchor = 1`.";

// Per the text, these angles are the input that `anchoring_q` and `anchoring_director` turn into
// `phi`.
inline constexpr const char* kNormalAngles =
    "Angle of the outward normal at each boundary vertex, in radians.\n\n"
    "This is the `theta` the anchoring is a function of.";

}  // namespace kpy::mesh_docs
