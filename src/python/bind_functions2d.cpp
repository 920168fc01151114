// The 2D model functions: the three runs, the spectral solvers and the defect scan.
#include "core/numfmt.hpp"
#include "fd/kernels/cahn_hilliard2d.hpp"
#include "fd/runs/dry_run2d.hpp"
#include "fd/runs/flow_runs2d.hpp"
#include "fd/kernels/k0_map2d.hpp"
#include "fd/kernels/stokes2d.hpp"
#include "python/toolkit/args.hpp"
#include "python/toolkit/members.hpp"
#include "python/registration.hpp"
#include "python/run_keywords.hpp"
#include "python/toolkit/run_monitor_py.hpp"
#include "topology/defect_scan2d.hpp"

namespace kpy {

namespace fd = kestrin::fd;

namespace topology = kestrin::topology;
namespace {

using namespace kestrin;

// This renders a grid as "64x32" for the mismatch messages.
std::string grid_text(std::uint64_t nx, std::uint64_t ny) { return fmt::integer(nx) + "x" + fmt::integer(ny); }

// Fields combined in one operation must share a grid. The library treats a
// mismatch as a broken invariant; from Python it is a plain user error, so it
// is refused here, before any work, naming both grids.
template <class A, class B>
bool same_grid(const char* a_name, const A& a, const char* b_name, const B& b) {
    // The grids are compared through `same_extents`. On a mismatch the message names both fields,
    // e.g. "phi_init grid 64x64 does not match q_init grid 32x32".
    if (a.grid().same_extents(b.grid())) return true;
    PyErr_SetString(PyExc_ValueError, (std::string(a_name) + " grid " + grid_text(a.nx(), a.ny()) + " does not match " +
                                       b_name + " grid " + grid_text(b.nx(), b.ny()))
                                          .c_str());
    return false;
}

// The spatial activity field is indexed by the vertices of the Q field it
// drives; one sized for another grid (the record's nx*ny may differ from the
// field's by design) is refused before any work.
bool zeta_fits(const ActiveNematicParams& p, const QField2D& q) {
    // A record without a spatial activity field always passes. With one, its length must equal the
    // Q field's vertex count, e.g. 4096 for a 64x64 grid.
    if (!p.zeta_field || p.zeta_field->size() == q.len()) return true;
    PyErr_SetString(PyExc_ValueError, ("zeta_field length " + fmt::integer(std::uint64_t{p.zeta_field->size()}) +
                                       " does not match the " + grid_text(q.nx(), q.ny()) + " grid of the Q field")
                                          .c_str());
    return false;
}

// This wraps each snapshot's statistics into a Python list, in the order the run produced them.
PyObject* snap_list(const std::vector<fd::SnapStats>& stats) {
    return to_list(stats, [](const fd::SnapStats& s) { return wrap(s); });
}

// The keywords every 2D run takes after its own arguments (run_keywords.hpp).
#define KESTRIN_RUN2D_KEYWORDS \
    kw_only("on_snapshot", "None"), kw_only("start_step", "0"), kw_only("seed", "None"), kw_only("progress", "False")
// All three runs end with the same four keyword-only arguments from the macro, so `run_q_model`
// and `run_bech_py` parse them identically.
constexpr auto kRunDry =
    sig("run_dry_active_nematic", {"q_init", "params", "n_steps", "snap_every", KESTRIN_RUN2D_KEYWORDS});
constexpr auto kRunHydro =
    sig("run_active_nematic_hydro", {"q_init", "params", "n_steps", "snap_every", KESTRIN_RUN2D_KEYWORDS});
constexpr auto kRunBech =
    sig("run_bech", {"q_init", "phi_init", "params", "n_steps", "snap_every", KESTRIN_RUN2D_KEYWORDS});
#undef KESTRIN_RUN2D_KEYWORDS
constexpr auto kStokes = sig("stokes_solve", {"q", "params"});
constexpr auto kK0 = sig("k0_convolution", {"q_rot", "params"});
// This default and the initial value in `scan` must stay equal; it is pi/2 in radians, as the
// docstring states.
constexpr auto kScan = sig("scan_defects", {"q", opt("threshold", "1.5707963267948966")});
constexpr auto kChStep = sig("ch_step_etd", {"phi", "q_lip", "v", "params"});

// The dry and hydrodynamic runs share their signature and their results
// (final Q, list of SnapStats); only the hydrodynamic one reads zeta_field.
template <const auto& Signature, auto Run, bool UsesZetaField>
PyObject* run_q_model(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    const QField2D* q;
    const ActiveNematicParams* p;
    std::uint64_t n_steps, snap_every, start_step = 0;
    SnapshotCallable on_snapshot;
    OptionalSeed seed;
    bool progress = false;
    // `start_step` and `progress` keep their initial values when the keywords are omitted.
    if (!parse(Signature, a, n, kw, q, p, n_steps, snap_every, on_snapshot, start_step, seed, progress)) return nullptr;
    // Only the hydrodynamic instantiation checks the activity field; the dry run never reads it.
    if (UsesZetaField && !zeta_fits(*p, *q)) return nullptr;
    // This enforces the seed rule in the doc below: a nonzero start with noise but no seed is
    // refused before any step runs.
    if (!continuation_is_exact(start_step, seed, p->noise_amp)) return nullptr;
    ProgressBar bar;
    // The bar is opened before the run so that a failure to open it costs no simulation work.
    if (!bar.open(progress, Signature.name, n_steps, "step")) return nullptr;
    // The run reads its own copy of the record: a callback may change the
    // caller's while the run goes on.
    const ActiveNematicParams params = *p;
    SnapshotTeller teller(on_snapshot);
    const kestrin::RunOptions<fd::SnapStats, QField2D> opt{
        start_step, seed.value,
        teller.callback<fd::SnapStats, QField2D>([](const QField2D& s) { return std::tie(s); })};
    PyRunMonitor monitor(&bar);
    // The run is given the local copy of the record, never `*p`.
    auto [qf, stats] = Run(*q, params, n_steps, snap_every, &monitor, opt);
    // A stop requested through the monitor, or a failing callback, ends here without closing the
    // bar or building results.
    if (monitor.stopped() || teller.failed()) return nullptr;
    bar.close(n_steps);
    // Closing the bar can leave a Python error pending, which is checked before any result object
    // is made.
    if (PyErr_Occurred()) return nullptr;
    Ref qo = Ref::steal(wrap(std::move(qf)));
    // Each `Ref` is built only if the previous one succeeded, so a null from `wrap` skips
    // `snap_list` and falls through to the check below.
    Ref so = Ref::steal(qo ? snap_list(stats) : nullptr);
    if (!so) return nullptr;
    return PyTuple_Pack(2, qo.get(), so.get());
}

PyObject* run_bech_py(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    const QField2D* q;
    const ScalarField2D* phi;
    const ActiveNematicParams* p;
    std::uint64_t n_steps, snap_every, start_step = 0;
    SnapshotCallable on_snapshot;
    OptionalSeed seed;
    bool progress = false;
    if (!parse(kRunBech, a, n, kw, q, phi, p, n_steps, snap_every, on_snapshot, start_step, seed, progress))
        return nullptr;
    // phi must share the Q grid, and the activity field must fit Q, before the run starts.
    if (!same_grid("phi_init", *phi, "q_init", *q) || !zeta_fits(*p, *q)) return nullptr;
    if (!continuation_is_exact(start_step, seed, p->noise_amp)) return nullptr;
    ProgressBar bar;
    if (!bar.open(progress, kRunBech.name, n_steps, "step")) return nullptr;
    const ActiveNematicParams params = *p;
    SnapshotTeller teller(on_snapshot);
    const kestrin::RunOptions<fd::BechStats, fd::BechState> opt{
        start_step, seed.value,
        teller.callback<fd::BechStats, fd::BechState>([](const fd::BechState& s) { return std::tie(s.q, s.phi); })};
    PyRunMonitor monitor(&bar);
    auto [qf, phif, stats] = fd::run_bech(*q, *phi, params, n_steps, snap_every, &monitor, opt);
    if (monitor.stopped() || teller.failed()) return nullptr;
    bar.close(n_steps);
    if (PyErr_Occurred()) return nullptr;
    Ref qo = Ref::steal(wrap(std::move(qf)));
    Ref po = Ref::steal(qo ? wrap(std::move(phif)) : nullptr);
    // This is the same null chain as the Q-only runs, one link longer: Q, then phi, then the
    // statistics list.
    Ref so = Ref::steal(po ? to_list(stats, [](const fd::BechStats& s) { return wrap(s); }) : nullptr);
    if (!so) return nullptr;
    return PyTuple_Pack(3, qo.get(), po.get(), so.get());
}

PyObject* stokes(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    const QField2D* q;
    const ActiveNematicParams* p;
    // The Stokes solve reads the activity field, so it is size-checked here; `k0` below skips that
    // check.
    if (!parse(kStokes, a, n, kw, q, p) || !zeta_fits(*p, *q)) return nullptr;
    return wrap(fd::stokes_solve(*q, *p));
}

PyObject* k0(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    const QField2D* q;
    const ActiveNematicParams* p;
    if (!parse(kK0, a, n, kw, q, p)) return nullptr;
    return wrap(fd::k0_convolution(*q, *p));
}

PyObject* scan(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    const QField2D* q;
    double threshold = 1.5707963267948966;
    if (!parse(kScan, a, n, kw, q, threshold)) return nullptr;
    // Returns a Python list with one wrapped entry per defect found at `threshold`.
    return to_list(topology::scan_defects(*q, threshold), [](const topology::DefectInfo& d) { return wrap(d); });
}

PyObject* ch_step(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    const ScalarField2D* phi;
    const QField2D* q_lip;
    const VelocityField2D* v;
    const ActiveNematicParams* p;
    if (!parse(kChStep, a, n, kw, phi, q_lip, v, p)) return nullptr;
    // Both other fields are checked against phi, so any mismatch names phi as the reference grid.
    if (!same_grid("q_lip", *q_lip, "phi", *phi) || !same_grid("v", *v, "phi", *phi)) return nullptr;
    return wrap(fd::ch_step_etd(*phi, *q_lip, *v, *p));
}

// The keywords' doc, with the 2D seed.
#define KESTRIN_RUN2D_DOC                                                                   \
    KESTRIN_RUN_KEYWORDS_DOC                                                                \
    "  seed: key the noise of step k by (seed, k) alone, so that\n"                         \
    "    run(q0, p, n1 + n2, s, seed=x) equals the run of n1 steps continued by\n"          \
    "    run(q1, p, n2, s, seed=x, start_step=n1), bit for bit. Without a seed the noise\n" \
    "    is seeded by the grid and the step count; start_step with noise then raises\n"     \
    "    ValueError."

// Each entry binds one wrapper to its signature and docstring. The dry and hydrodynamic runs are
// two instantiations of `run_q_model`.
constexpr MethodSpec functions[] = {
    function<run_q_model<kRunDry, &fd::run_dry_active_nematic, false>>(
        kRunDry,
        "Run the dry active nematic simulation.\n\n"
        "Equations, parameters and units: docs/models.md in the source tree.\n\n"
        "Returns (QField2D, list[SnapStats]).\n\n" KESTRIN_RUN2D_DOC),
    function<run_q_model<kRunHydro, &fd::run_active_nematic_hydro, true>>(
        kRunHydro,
        "Run the active nematic model with full hydrodynamic flow coupling (spectral Stokes).\n\n"
        "At each time step the Stokes velocity field is recomputed from the active stress via the\n"
        "stream-function biharmonic equation, solved spectrally. This enables the active flow\n"
        "instability that drives active turbulence, with the defect density scaling as\n"
        "ρ_d ~ ζ_eff / K_r.\n\n"
        "Equations, parameters and units: docs/models.md in the source tree.\n\n"
        "Returns (QField2D, list[SnapStats]).\n\n" KESTRIN_RUN2D_DOC),
    function<run_bech_py>(kRunBech,
                          "Run the full Beris-Edwards-Cahn-Hilliard (BECH) simulation.\n\n"
                          "Couples the active rotor Q-field (Beris-Edwards plus Stokes) to the lyotropic lipid\n"
                          "volume fraction (CH-ETD1 plus Maier-Saupe).\n\n"
                          "Equations, parameters and units: docs/models.md in the source tree.\n\n"
                          "Returns `(QField2D, ScalarField2D, list[BechStats])`.\n\n" KESTRIN_RUN2D_DOC),
    function<stokes>(kStokes,
                     "Solve the 2D incompressible Stokes equation for the active velocity field.\n\n"
                     "Returns the velocity driven by the active stress, by spectral inversion of the\n"
                     "stream-function biharmonic equation."),
    function<k0>(kK0, "Apply the K₀ transfer map Q_lip = M_SM(Q_rot)."),
    function<scan>(kScan,
                   "Holonomy-based disclination detection.\n\n"
                   "threshold: rotation angle cutoff in radians (default: pi/2)."),
    function<ch_step>(kChStep,
                      "Advance the CH field by one ETD1 step.\n\n"
                      "Useful for custom time-loop control from Python (e.g., alternating\n"
                      "parameter sweeps or checkpointing at non-uniform intervals)."),
};

#undef KESTRIN_RUN2D_DOC

}  // namespace

bool add_functions2d(PyObject* module) {
    // Built on the first registration and kept: the function objects of every
    // later module instance point into the same table.
    static PyMethodDef* const table = method_table(functions);
    // Every module instance registers the same static table.
    return add_functions(module, table);
}

}  // namespace kpy
