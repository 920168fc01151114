// ConfinedRun: one confined active nematic run, owned by the thread that
// created it and stepped with the interpreter lock released.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "confined/confined_run.hpp"
#include "confined/run_options_table.hpp"
#include "confined/run_vtk.hpp"
#include "core/internal_fault.hpp"
#include "core/numfmt.hpp"
#include "python/toolkit/args.hpp"
#include "python/confined_run_docs.hpp"
#include "python/toolkit/members.hpp"
#include "python/mesh_records.hpp"
#include "python/toolkit/pickling.hpp"
#include "python/toolkit/records.hpp"
#include "python/registration.hpp"
#include "python/toolkit/stepping.hpp"
#include "python/vtk_files.hpp"

namespace kpy {

namespace mesh = kestrin::mesh;

namespace confined = kestrin::confined;
using confined::ConfinedRun;
using mesh::ConfinedMesh2;

// The Python-side record: the run, the thread that owns it (stepping.hpp),
// and whether the one warning about a non-finite field was given.
struct RunRecord {
    // The simulation itself; every method and property reaches it through run_of().
    ConfinedRun run;
    ThreadOwner owner;
    // Cleared by reset() and set_q(), so that a later non-finite field warns again.
    bool warned_non_finite = false;

    // The owner keeps its default-constructed state, unlike unowned() below.
    explicit RunRecord(ConfinedRun r) : run(std::move(r)) {}
    // A copy is a run rebuilt on the same mesh with the same arguments (the
    // factorisations are deterministic) carrying the same state, bit for bit;
    // the copying thread owns it.
    RunRecord(const RunRecord& o) : run(duplicate(o.run)) {}
    // A move keeps the same owner; only a copy changes who owns the run.
    RunRecord(RunRecord&&) noexcept = default;

    // A run rebuilt from a pickle: the first thread that uses it owns it.
    static RunRecord unowned(ConfinedRun r) {
        RunRecord rec(std::move(r));
        // No thread owns the run yet, so the first thread that uses it takes it.
        rec.owner = ThreadOwner::none();
        return rec;
    }

    static ConfinedRun duplicate(const ConfinedRun& r) {
        // The copy is rebuilt from the original's mesh and options and then given the original's
        // saved state; either step failing trips the require check with its message instead of
        // returning a half-built copy.
        auto copy = ConfinedRun::create(r.mesh(), r.options());
        kestrin::require(copy.has_value(), "ConfinedRun: rebuilding a run from its own arguments failed");
        kestrin::require(copy->load_state(r.save_state()), "ConfinedRun: a run's own state does not fit its copy");
        return std::move(*copy);
    }
};

// A run is stepped and read on the thread that owns it; another thread may
// take a copy, which pickling and copying give on any thread.
template <>
struct Stepped<RunRecord> {
    static constexpr const char* copy_hint = "copy.deepcopy(run) or a pickle";

    // The run-away: a RuntimeWarning the first time the field holds NaN or
    // inf (as every run of the module gives), then the RuntimeError with the
    // diagnostic.
    static void failed(RunRecord& rec, const std::string& text) {
        const confined::QField& q = rec.run.q();
        // The warning is given only while the field actually holds NaN or inf, and only once per
        // record; later failures go straight to the RuntimeError.
        if (!rec.warned_non_finite && !(q.q1.allFinite() && q.q2.allFinite())) {
            rec.warned_non_finite = true;
            const std::string msg = "the field became non-finite at step " + kestrin::fmt::integer(rec.run.n_steps()) +
                                    " (t = " + kestrin::fmt::shortest_float(rec.run.time()) + ")";
            // If warning filters turn the warning into an exception, that exception is left set
            // and the RuntimeError is not raised.
            if (PyErr_WarnEx(PyExc_RuntimeWarning, msg.c_str(), 1) < 0) return;
        }
        raise(PyExc_RuntimeError, text);
    }
};

namespace {

namespace fmt = kestrin::fmt;
namespace docs = confined_run_docs;

// Returns a reference into the record, so changes through it act on the live run.
ConfinedRun& run_of(PyObject* self) { return unwrap<RunRecord>(self).run; }

constexpr SelfCheck owned = &owner_check<RunRecord>;

// ---- construction ---------------------------------------------------------------

constexpr auto kConstruct = record_sig<confined::ConfinedRunOptions>("ConfinedRun", "mesh");

// parse_record fills the options and sets mesh to the mesh argument before the run is created from
// them.
PyObject* construct(PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    const ConfinedMesh2* mesh = nullptr;
    confined::ConfinedRunOptions o;
    if (!parse_record(kConstruct, a, n, kw, o, mesh)) return nullptr;
    auto run = ConfinedRun::create(*mesh, o);
    // An invalid_argument refusal becomes ValueError; every other kind of refusal becomes
    // RuntimeError. The text is the run's own.
    if (!run)
        return raise(run.error().kind == confined::ConfinedRunError::Kind::invalid_argument ? PyExc_ValueError
                                                                                            : PyExc_RuntimeError,
                     run.error().text);
    return wrap(RunRecord(std::move(*run)));
}

// ---- stepping ---------------------------------------------------------------------

constexpr auto kStepSig = sig("step", {opt("n", "1"), kw_only("progress", "False")});
PyObject* step(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    std::uint64_t count = 1;
    bool progress = false;
    if (!parse(kStepSig, a, n, kw, count, progress)) return nullptr;
    ConfinedRun& run = run_of(self);
    // A run that refuses further steps is reported before the progress bar opens or the lock is
    // released.
    if (auto refused = run.refusal()) return raise(PyExc_RuntimeError, *refused);
    ProgressBar bar;
    if (!bar.open(progress, "ConfinedRun.step", count, "step")) return nullptr;
    // The lambda leaves `more` untouched, so all `count` steps are attempted unless one fails.
    if (!step_released<RunRecord>(
            self, count, [&](bool&, kestrin::RunMonitor& m) { return run.step(&m); }, &bar))
        return nullptr;
    bar.close(count);
    // This catches a Python error left set, for example by the progress bar, even though stepping
    // itself reported success.
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

constexpr auto kRelaxSig = sig("relax", {"n", opt("tol", "1e-10"), kw_only("progress", "False")});
PyObject* relax(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    std::uint64_t count = 0;
    double tol = 1e-10;
    bool progress = false;
    if (!parse(kRelaxSig, a, n, kw, count, tol, progress)) return nullptr;
    ConfinedRun& run = run_of(self);
    if (auto refused = run.refusal()) return raise(PyExc_RuntimeError, *refused);
    ProgressBar bar;
    if (!bar.open(progress, "ConfinedRun.relax", count, "step")) return nullptr;
    // The stored velocity is dropped before relaxing; the velocity property documents that it is
    // solved on demand afterwards.
    run.discard_velocity();
    std::uint64_t taken = 0;
    // Starts at infinity, so if no step runs the returned change is infinity.
    double change = std::numeric_limits<double>::infinity();
    auto one = [&](bool& more, kestrin::RunMonitor& m) {
        ++taken;
        auto failure = run.relax_step(change, &m);
        // Stepping continues while change is not below tol; a NaN change compares false and so
        // keeps relaxing until the count is used up.
        more = !(change < tol);
        return failure;
    };
    if (!step_released<RunRecord>(self, count, one, &bar)) return nullptr;
    bar.close(taken);
    if (PyErr_Occurred()) return nullptr;
    // Returns a (steps taken, last change) tuple; K needs an unsigned long long, hence the cast.
    return Py_BuildValue("(Kd)", static_cast<unsigned long long>(taken), change);
}

// ---- state changes held under the lock -----------------------------------------------

constexpr auto kResetSig = sig("reset", {opt("seed", "0")});
PyObject* reset(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    std::uint64_t seed = 0;
    if (!parse(kResetSig, a, n, kw, seed)) return nullptr;
    run_of(self).reset(seed);
    // The new state may be finite again, so the next non-finite field warns once more.
    unwrap<RunRecord>(self).warned_non_finite = false;
    Py_RETURN_NONE;
}

constexpr auto kSetQSig = sig("set_q", {"q"});
PyObject* set_q(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    CastArray q;
    if (!parse(kSetQSig, a, n, kw, q)) return nullptr;
    ConfinedRun& run = run_of(self);
    const std::size_t nv = run.n();
    // Builds the start of the error message; for example, 100 vertices and a (50, 2) array give
    // "expected shape (100, 2), got (50, 2)".
    const std::string want = "expected shape (" + fmt::integer(std::uint64_t{nv}) + ", 2), got ";
    if (q.ndim() != 2) return raise(PyExc_ValueError, want + "a " + fmt::integer(std::uint64_t(q.ndim())) + "-D array");
    const auto rows = static_cast<std::uint64_t>(q.dim(0)), cols = static_cast<std::uint64_t>(q.dim(1));
    if (rows != nv || cols != 2)
        return raise(PyExc_ValueError, want + "(" + fmt::integer(rows) + ", " + fmt::integer(cols) + ")");
    // Each row i holds (Qxx, Qxy) at 2i and 2i + 1, so the data are read row by row.
    const double* d = q.data();
    Eigen::VectorXd q1(static_cast<Eigen::Index>(nv)), q2(static_cast<Eigen::Index>(nv));
    for (std::size_t i = 0; i < nv; ++i) {
        q1[static_cast<Eigen::Index>(i)] = d[2 * i];
        q2[static_cast<Eigen::Index>(i)] = d[2 * i + 1];
    }
    // Checked before set_q, so a refused array leaves the run's field unchanged.
    if (!q1.allFinite() || !q2.allFinite()) return raise(PyExc_ValueError, "q must be finite");
    run.set_q(q1, q2);
    unwrap<RunRecord>(self).warned_non_finite = false;
    Py_RETURN_NONE;
}

// ---- reads -------------------------------------------------------------------------------

PyObject* dict_of(std::initializer_list<std::pair<const char*, PyObject*>> items) {
    // Every value is stolen, even after a failure, so each one is released on every path; if the
    // dict or any value or insertion fails, the result is nullptr with that error set.
    Ref d = Ref::steal(PyDict_New());
    bool ok = static_cast<bool>(d);
    for (const auto& [key, value] : items) {
        Ref v = Ref::steal(value);
        if (ok && (!v || PyDict_SetItemString(d.get(), key, v.get()) < 0)) ok = false;
    }
    return ok ? d.release() : nullptr;
}

constexpr auto kStatsSig = sig("stats");
PyObject* stats(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    if (!parse(kStatsSig, a, n, kw)) return nullptr;
    const confined::ConfinedRunStats s = run_of(self).stats();
    // All the values are created before dict_of runs, so dict_of can only collect them and report
    // a failure.
    return dict_of({{"step", to_python(s.step)},
                    {"time", to_python(s.time)},
                    {"n_plus", to_python(s.n_plus)},
                    {"n_minus", to_python(s.n_minus)},
                    {"charge", to_python(s.charge)},
                    {"s_median", to_python(s.s_median)},
                    {"speed_max", to_python(s.speed_max)},
                    {"worst_dq", to_python(s.worst_dq)},
                    {"courant", to_python(s.courant)},
                    {"cg_iterations", to_python(s.cg_iterations)},
                    {"stokes_iterations", to_python(s.stokes_iterations)}});
}

constexpr auto kParamsSig = sig("params");
PyObject* params(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    if (!parse(kParamsSig, a, n, kw)) return nullptr;
    const ConfinedRun& run = run_of(self);
    const confined::ConfinedParams& p = run.params();
    // dt comes from the run, not from the parameter set; coherence_length is derived here as
    // sqrt(k_frank / c_landau).
    return dict_of({{"k_frank", to_python(p.k_frank)},
                    {"a_landau", to_python(p.a_landau)},
                    {"c_landau", to_python(p.c_landau)},
                    {"gamma", to_python(p.gamma)},
                    {"lambda", to_python(p.lambda)},
                    {"zeta", to_python(p.zeta)},
                    {"eta", to_python(p.eta)},
                    {"rho", to_python(p.rho)},
                    {"dt", to_python(run.dt())},
                    {"s0", to_python(p.s0())},
                    {"coherence_length", to_python(std::sqrt(p.k_frank / p.c_landau))},
                    {"q_anchor", to_python(run.options().q_anchor)}});
}

constexpr auto kDefectsSig = sig("defects", {opt("merge", "None")});
PyObject* defects(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    std::optional<double> merge;
    // merge is None unless given, which passes an empty optional to defects().
    if (!parse(kDefectsSig, a, n, kw, merge)) return nullptr;
    const confined::DefectSummary d = run_of(self).defects(merge);
    return to_list(d.clusters, [](const confined::DefectCluster& c) {
        // The charge is cast to int to match the i format code.
        return Py_BuildValue("(ddi)", c.x, c.y, static_cast<int>(c.charge));
    });
}

constexpr auto kFreeEnergySig = sig("free_energy");
PyObject* free_energy(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    if (!parse(kFreeEnergySig, a, n, kw)) return nullptr;
    return to_python(run_of(self).free_energy());
}

// A property of the run (stepping.hpp): the owner, the busy guard for the
// use U, then F.
template <PyObject* (*F)(ConfinedRun&)>
PyObject* of_run(RunRecord& rec) {
    // Adapts a ConfinedRun reader into a reader of the record, as owned_get expects.
    return F(rec.run);
}
// Properties default to a read use; the velocity and stream function are registered as writes
// because reading them may solve and store a velocity.
template <PyObject* (*F)(ConfinedRun&), SelfUse U = SelfUse::reads>
constexpr getter property = &owned_get<RunRecord, &of_run<F>, U>;

PyObject* pairs(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    std::vector<double> out(2 * static_cast<std::size_t>(a.size()));
    // Interleaves the two vectors into rows (a[i], b[i]); for example, a = [1, 2] and b = [3, 4]
    // give [1, 3, 2, 4] with shape (2, 2).
    for (Eigen::Index i = 0; i < a.size(); ++i) out[2 * i] = a[i], out[2 * i + 1] = b[i];
    return new_array(out.data(), {static_cast<npy_intp>(a.size()), 2});
}
PyObject* vector(const Eigen::VectorXd& v) { return new_array(v.data(), {static_cast<npy_intp>(v.size())}); }

PyObject* get_q(ConfinedRun& r) { return pairs(r.q().q1, r.q().q2); }
PyObject* get_velocity(ConfinedRun& r) {
    const Eigen::Matrix3Xd& u = r.velocity();
    // Only the first two rows of the three-row velocity are exported, so the array has shape
    // (n_vertices, 2).
    return pairs(u.row(0).transpose(), u.row(1).transpose());
}
PyObject* get_psi(ConfinedRun& r) { return vector(r.stream_function()); }
PyObject* get_order(ConfinedRun& r) { return vector(r.order_parameter()); }
PyObject* get_angle(ConfinedRun& r) { return vector(r.director_angle()); }
PyObject* get_dt_limit(ConfinedRun& r) { return to_python(r.diffusive_dt_limit()); }
PyObject* get_local_h(ConfinedRun& r) { return vector(r.local_h()); }
// Gives Python a clone of the mesh, wrapped as a new object.
PyObject* get_mesh(ConfinedRun& r) { return wrap(r.mesh().clone_inner()); }
PyObject* get_time(ConfinedRun& r) { return to_python(r.time()); }
PyObject* get_n_steps(ConfinedRun& r) { return to_python(r.n_steps()); }
PyObject* get_dt(ConfinedRun& r) { return to_python(r.dt()); }
PyObject* get_wall(ConfinedRun& r) { return to_python(r.wall()); }
PyObject* get_wall_vertices(ConfinedRun& r) { return to_python(std::uint64_t{r.wall_vertices()}); }
PyObject* get_mask_vertices(ConfinedRun& r) { return to_python(std::uint64_t{r.elastic_mask_vertices()}); }

// Writes under the lock: the velocity may be solved first (as reading
// `velocity` does), which changes what the run stores.
PyObject* to_vtk(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    FsPath path;
    if (!parse(kToVtkSig, a, n, kw, path)) return nullptr;
    const kestrin::KStatus st = confined::write_run_vtu(path.path, run_of(self));
    // A failed write raises the Python error built from the path and the status, and nothing is
    // returned.
    if (!st) return raise_unwritten(path.path, st);
    Py_RETURN_NONE;
}

PyObject* run_repr(PyObject* self) {
    // The owner and readability checks come first, and both must pass before any field is read.
    if (!owner_check<RunRecord>(self) || !check_readable(self)) return nullptr;
    return guarded([&] {
        const ConfinedRun& r = run_of(self);
        // For example: "ConfinedRun(vertices=…, wall=noslip, dt=…, step=…, t=…)", with dt in
        // scientific notation to two digits and t fixed to four.
        return to_python("ConfinedRun(vertices=" + fmt::integer(std::uint64_t{r.n()}) + ", wall=" + r.wall() +
                         ", dt=" + fmt::sci(r.dt(), 2) + ", step=" + fmt::integer(r.n_steps()) +
                         ", t=" + fmt::fixed(r.time(), 4) + ")");
    });
}

// Every entry goes through the owner check; the mutating entries are the ones that can change
// stored state, including to_vtk.
constexpr MethodSpec run_methods[] = {
    mutating_method<step, owned>(kStepSig, docs::kStep),
    mutating_method<relax, owned>(kRelaxSig, docs::kRelax),
    mutating_method<reset, owned>(kResetSig, docs::kReset),
    mutating_method<set_q, owned>(kSetQSig, docs::kSetQ),
    method<defects, owned>(kDefectsSig, docs::kDefects),
    method<stats, owned>(kStatsSig, docs::kStats),
    method<params, owned>(kParamsSig, docs::kParams),
    method<free_energy, owned>(kFreeEnergySig, docs::kFreeEnergy),
    mutating_method<to_vtk, owned>(kToVtkSig, docs::kToVtk),
};

// The all-null entry is the sentinel that ends the table.
PyGetSetDef run_getset[] = {
    {"q", property<get_q>, nullptr, "Q at every vertex as `(Qxx, Qxy)`, shape `(n_vertices, 2)`.", nullptr},
    {"velocity", property<get_velocity, SelfUse::writes>, nullptr,
     "Velocity at every vertex, shape `(n_vertices, 2)`.\n\nThe field from the last step; before the first step "
     "(and after `relax`, `reset` or `set_q`) it is solved on demand from the current Q.",
     nullptr},
    {"stream_function", property<get_psi, SelfUse::writes>, nullptr,
     "Stream function psi of that velocity at every vertex, `u = (-dpsi/dy, dpsi/dx)`, zero on the wall.", nullptr},
    {"order_parameter", property<get_order>, nullptr, "Scalar order parameter `S = sqrt(Tr Q^2)` at every vertex.",
     nullptr},
    {"director_angle", property<get_angle>, nullptr, "Director angle in `[-pi/2, pi/2)` at every vertex.", nullptr},
    {"diffusive_dt_limit", property<get_dt_limit>, nullptr,
     "Explicit diffusive limit `gamma h^2 / (4 K)` at the smallest element.\n\nThe Frank term is implicit, so this "
     "bounds nothing on its own; the bulk and advective terms are explicit and have to respect it.",
     nullptr},
    {"local_element_size", property<get_local_h>, nullptr, "Local element size at every vertex.", nullptr},
    {"mesh", property<get_mesh>, nullptr, "The mesh this run is on.", nullptr},
    {"time", property<get_time>, nullptr, "Simulated time, `n_steps * dt`.", nullptr},
    {"n_steps", property<get_n_steps>, nullptr, "Steps taken since the start or the last `reset`.", nullptr},
    {"dt", property<get_dt>, nullptr, "The time step.", nullptr},
    {"wall", property<get_wall>, nullptr, "`\"noslip\"` or `\"freeslip\"`.", nullptr},
    {"wall_vertices", property<get_wall_vertices>, nullptr,
     "Vertices taking the wall condition, the wall itself included.", nullptr},
    {"elastic_mask_vertices", property<get_mask_vertices>, nullptr, "Vertices where the elastic stress is suppressed.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// A run pickles its mesh, its constructor arguments and its evolving state
// (Q, psi, velocity, counters, the Stokes warm starts); loading rebuilds the
// solvers from the mesh and arguments and installs the state, so the copy
// continues bit for bit as the original would.
template <>
struct Pickle<RunRecord> {
    static void opt_vec(StateWriter& w, const std::optional<Eigen::VectorXd>& v) {
        // A presence flag, then the array only if present; the reading overload below takes the
        // same layout, with a known length n.
        w.flag(v.has_value());
        if (v) w.array({v->data(), static_cast<std::size_t>(v->size())});
    }
    static bool opt_vec(StateReader& r, std::optional<Eigen::VectorXd>& v, std::uint64_t n) {
        bool present = false;
        if (!r.flag(present)) return false;
        // An absent vector clears v, so a stale value never survives the load.
        if (!present) return v.reset(), true;
        std::vector<double> a;
        if (!r.array(a, n)) return false;
        v = Eigen::Map<const Eigen::VectorXd>(a.data(), static_cast<Eigen::Index>(n));
        return true;
    }
    static void save(StateWriter& w, const RunRecord& rec) {
        const ConfinedRun& run = rec.run;
        // The order here is: mesh, options, q1, q2, psi, velocity, counters, the unstable step,
        // then the Stokes caches; load() must read in exactly this order.
        Pickle<ConfinedMesh2>::save(w, run.mesh());
        Pickle<confined::ConfinedRunOptions>::save(w, run.options());
        // The writer keeps spans into the run's live state, which outlives
        // the reduction unchanged (the object is alive, and the reduction's
        // shared borrow keeps steps and changes out).
        const confined::ConfinedRunState& s = run.state();
        w.array({s.q.q1.data(), static_cast<std::size_t>(s.q.q1.size())});
        w.array({s.q.q2.data(), static_cast<std::size_t>(s.q.q2.size())});
        opt_vec(w, s.psi);
        w.flag(s.velocity.has_value());
        if (s.velocity) w.array({s.velocity->data(), static_cast<std::size_t>(s.velocity->size())});
        w.u64(s.n_steps), w.f64(s.worst_dq), w.f64(s.courant), w.u64(s.cg_iterations), w.u64(s.stokes_iterations);
        // When there is no unstable step, 0 is still written so that the layout stays fixed;
        // load() ignores it when the flag is false.
        w.flag(s.unstable_at.has_value()), w.u64(s.unstable_at.value_or(0));
        for (const auto& c : run.stokes_caches()) opt_vec(w, c);
    }
    static std::optional<RunRecord> load(StateReader& r) {
        auto mesh = Pickle<ConfinedMesh2>::load(r);
        if (!mesh) return std::nullopt;
        // Options the run refuses (a wall keyword of neither kind) make no run.
        auto o = Pickle<confined::ConfinedRunOptions>::load(r);
        if (!o) return std::nullopt;
        // The solvers are rebuilt from the loaded mesh and options before any state is read.
        auto run = ConfinedRun::create(*mesh, *o);
        if (!run) return std::nullopt;
        // Each array is read with the length the rebuilt run expects: n for the Q components, psi
        // and the caches, and 3n for the velocity.
        const std::uint64_t n = run->n();
        confined::ConfinedRunState s;
        std::vector<double> q1, q2;
        if (!r.array(q1, n) || !r.array(q2, n)) return std::nullopt;
        s.q.q1 = Eigen::Map<const Eigen::VectorXd>(q1.data(), static_cast<Eigen::Index>(n));
        s.q.q2 = Eigen::Map<const Eigen::VectorXd>(q2.data(), static_cast<Eigen::Index>(n));
        if (!opt_vec(r, s.psi, n)) return std::nullopt;
        bool has_u = false;
        if (!r.flag(has_u)) return std::nullopt;
        if (has_u) {
            std::vector<double> u;
            if (!r.array(u, 3 * n)) return std::nullopt;
            // The 3 × n velocity is read back in the same element order as its saved data()
            // buffer.
            s.velocity = Eigen::Map<const Eigen::Matrix3Xd>(u.data(), 3, static_cast<Eigen::Index>(n));
        }
        bool unstable = false;
        std::uint64_t unstable_at = 0;
        if (!r.u64(s.n_steps) || !r.f64(s.worst_dq) || !r.f64(s.courant) || !r.u64(s.cg_iterations) ||
            !r.u64(s.stokes_iterations) || !r.flag(unstable) || !r.u64(unstable_at))
            return std::nullopt;
        if (unstable) s.unstable_at = unstable_at;
        // One optional vector is read per cache slot of the state.
        for (auto& c : s.stokes_caches)
            if (!opt_vec(r, c, n)) return std::nullopt;
        // State the run refuses makes the whole pickle fail.
        if (!run->load_state(std::move(s))) return std::nullopt;
        // A loaded run has no owner yet, so whichever thread first uses it owns it.
        return RunRecord::unowned(std::move(*run));
    }
};

bool register_confined_run(PyObject* module) {
    // picklable_from_any_thread is used so that any thread can pickle the run, as the Stepped
    // comment allows, not only the owning thread.
    ClassSpec run{
        .name = "ConfinedRun",
        .doc = docs::kClass,
        .methods = run_methods,
        .getset = run_getset,
        .repr = &run_repr,
        .ctor = constructor<&construct>(kConstruct),
        .pickle = picklable_from_any_thread<RunRecord>(),
    };
    // Destroyed on whichever thread lets the run go: every call that uses it
    // holds a reference (a lock-free step through its borrow), so none is
    // using it then. Process pools drop what they sent on threads of their own.
    return add_class<RunRecord>(module, run);
}

}  // namespace kpy
