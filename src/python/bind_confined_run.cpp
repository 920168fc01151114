// ConfinedRun: one confined active nematic run, owned by the thread that
// created it and stepped with the interpreter lock released.
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "confined/confined_run.hpp"
#include "confined/run_options_fields.hpp"
#include "core/internal_fault.hpp"
#include "core/numfmt.hpp"
#include "core/run_monitor.hpp"
#include "python/args.hpp"
#include "python/confined_run_docs.hpp"
#include "python/gil.hpp"
#include "python/members.hpp"
#include "python/mesh_records.hpp"
#include "python/pickling.hpp"
#include "python/records.hpp"
#include "python/registration.hpp"

namespace kpy {

// The Python-side record: the run, the thread that owns it, and whether the
// one warning about a non-finite field was given.
struct RunRecord {
    kestrin::ConfinedRun run;
    // The thread that steps and reads the run: the one that created or copied
    // it. A run rebuilt from a pickle has none until a thread first uses it,
    // since process pools unpickle what workers send back on a thread of
    // their own and hand it to another.
    std::optional<unsigned long> owner;
    bool warned_non_finite = false;

    explicit RunRecord(kestrin::ConfinedRun r) : run(std::move(r)), owner(PyThread_get_thread_ident()) {}
    // A copy is a run rebuilt on the same mesh with the same arguments (the
    // factorisations are deterministic) carrying the same state, bit for bit;
    // the copying thread owns it.
    RunRecord(const RunRecord& o) : run(duplicate(o.run)), owner(PyThread_get_thread_ident()) {}
    RunRecord(RunRecord&&) noexcept = default;

    static RunRecord unowned(kestrin::ConfinedRun r) {
        RunRecord rec(std::move(r));
        rec.owner.reset();
        return rec;
    }

    static kestrin::ConfinedRun duplicate(const kestrin::ConfinedRun& r) {
        auto copy = kestrin::ConfinedRun::create(r.mesh(), r.options());
        kestrin::require(copy.has_value(), "ConfinedRun: rebuilding a run from its own arguments failed");
        kestrin::require(copy->load_state(r.save_state()), "ConfinedRun: a run's own state does not fit its copy");
        return std::move(*copy);
    }
};

namespace {

using kestrin::ConfinedMesh2;
using kestrin::ConfinedRun;
namespace fmt = kestrin::fmt;
namespace docs = confined_run_docs;

kestrin::ConfinedRun& run_of(PyObject* self) { return unwrap<RunRecord>(self).run; }

// A run is stepped and read on the thread that owns it (a run without one
// is claimed by the first thread that uses it). Another thread is refused
// with RuntimeError, an ordinary exception that the threads of pools and
// executors survive; it may take a copy, which pickling and copying give on
// any thread.
bool check_owner(PyObject* self) {
    RunRecord& rec = unwrap<RunRecord>(self);
    const unsigned long me = PyThread_get_thread_ident();
    if (!rec.owner) rec.owner = me;
    if (*rec.owner == me) return true;
    raise(PyExc_RuntimeError,
          "ConfinedRun is used from a thread other than the one that created it; step and read it on that "
          "thread, or give this one its own copy (copy.deepcopy(run) or a pickle)");
    return false;
}

// Method wrapper: the owner first, then the busy guard, then the body.
template <Body F, SelfUse U>
PyObject* owned(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    if (!check_owner(self)) return nullptr;
    return fastcall<F, U>(self, a, n, kw);
}

template <Body F, std::size_t N>
constexpr MethodSpec reading(const Sig<N>& s, const char* doc) {
    return {&owned<F, SelfUse::reads>, METH_FASTCALL | METH_KEYWORDS, s.view(), Receiver::self, doc};
}
template <Body F, std::size_t N>
constexpr MethodSpec writing(const Sig<N>& s, const char* doc) {
    return {&owned<F, SelfUse::writes>, METH_FASTCALL | METH_KEYWORDS, s.view(), Receiver::self, doc};
}

// ---- construction ---------------------------------------------------------------

constexpr auto kConstruct = record_sig<kestrin::ConfinedRunOptions>("ConfinedRun", "mesh");

PyObject* construct(PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    const ConfinedMesh2* mesh = nullptr;
    kestrin::ConfinedRunOptions o;
    if (!parse_record(kConstruct, a, n, kw, o, mesh)) return nullptr;
    auto run = ConfinedRun::create(*mesh, o);
    if (!run)
        return raise(run.error().kind == kestrin::ConfinedRunError::Kind::invalid_argument ? PyExc_ValueError
                                                                                           : PyExc_RuntimeError,
                     run.error().text);
    return wrap(RunRecord(std::move(*run)));
}

// ---- stepping ---------------------------------------------------------------------

bool field_finite(const kestrin::QField& q) { return q.q1.allFinite() && q.q2.allFinite(); }

// The run-away: a RuntimeWarning the first time the field holds NaN or inf
// (as every run of the module gives), then the RuntimeError with the
// diagnostic.
PyObject* ran_away(RunRecord& rec, const std::string& text) {
    if (!rec.warned_non_finite && !field_finite(rec.run.q())) {
        rec.warned_non_finite = true;
        const std::string msg = "the field became non-finite at step " + fmt::integer(rec.run.n_steps()) +
                                " (t = " + fmt::shortest_float(rec.run.time()) + ")";
        if (PyErr_WarnEx(PyExc_RuntimeWarning, msg.c_str(), 1) < 0) return nullptr;
    }
    return raise(PyExc_RuntimeError, text);
}

// Runs `one()` (a step that returns a run-away text or nothing) up to
// `count` times with the lock released, taking the lock back about every
// 0.1 s to let Python run its signal handlers: KeyboardInterrupt stops the
// loop after the last whole step. `one(more)` may end the loop early by
// setting `more` to false. False with the exception set on a run-away or an
// interrupt.
template <class One>
bool stepping(PyObject* self, std::uint64_t count, One&& one) {
    RunRecord& rec = unwrap<RunRecord>(self);
    auto busy = borrow_exclusive<RunRecord>(self);
    if (!busy) return false;
    kestrin::PollPacer pacer;
    std::uint64_t done = 0;
    std::optional<std::string> failure;
    bool more = true;
    while (done < count && more) {
        without_gil([&] {
            do {
                ++done;
                failure = one(more);
            } while (!failure && more && done < count && !pacer.due());
        });
        if (failure) return ran_away(rec, *failure), false;
        if (done < count && more && PyErr_CheckSignals() < 0) return false;
    }
    return true;
}

constexpr auto kStepSig = sig("step", {opt("n", "1")});
PyObject* step(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    std::uint64_t count = 1;
    if (!parse(kStepSig, a, n, kw, count)) return nullptr;
    ConfinedRun& run = run_of(self);
    if (auto refused = run.refusal()) return raise(PyExc_RuntimeError, *refused);
    if (!stepping(self, count, [&](bool&) { return run.step(); })) return nullptr;
    Py_RETURN_NONE;
}

constexpr auto kRelaxSig = sig("relax", {"n", opt("tol", "1e-10")});
PyObject* relax(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    std::uint64_t count = 0;
    double tol = 1e-10;
    if (!parse(kRelaxSig, a, n, kw, count, tol)) return nullptr;
    ConfinedRun& run = run_of(self);
    if (auto refused = run.refusal()) return raise(PyExc_RuntimeError, *refused);
    run.discard_velocity();
    std::uint64_t taken = 0;
    double change = std::numeric_limits<double>::infinity();
    auto one = [&](bool& more) {
        ++taken;
        auto failure = run.relax_step(change);
        more = !(change < tol);
        return failure;
    };
    if (!stepping(self, count, one)) return nullptr;
    return Py_BuildValue("(Kd)", static_cast<unsigned long long>(taken), change);
}

// ---- state changes held under the lock -----------------------------------------------

constexpr auto kResetSig = sig("reset", {opt("seed", "0")});
PyObject* reset(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    std::uint64_t seed = 0;
    if (!parse(kResetSig, a, n, kw, seed)) return nullptr;
    run_of(self).reset(seed);
    unwrap<RunRecord>(self).warned_non_finite = false;
    Py_RETURN_NONE;
}

constexpr auto kSetQSig = sig("set_q", {"q"});
PyObject* set_q(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    CastArray q;
    if (!parse(kSetQSig, a, n, kw, q)) return nullptr;
    ConfinedRun& run = run_of(self);
    const std::size_t nv = run.n();
    const std::string want = "expected shape (" + fmt::integer(std::uint64_t{nv}) + ", 2), got ";
    if (q.ndim() != 2) return raise(PyExc_ValueError, want + "a " + fmt::integer(std::uint64_t(q.ndim())) + "-D array");
    const auto rows = static_cast<std::uint64_t>(q.dim(0)), cols = static_cast<std::uint64_t>(q.dim(1));
    if (rows != nv || cols != 2)
        return raise(PyExc_ValueError, want + "(" + fmt::integer(rows) + ", " + fmt::integer(cols) + ")");
    const double* d = q.data();
    Eigen::VectorXd q1(static_cast<Eigen::Index>(nv)), q2(static_cast<Eigen::Index>(nv));
    for (std::size_t i = 0; i < nv; ++i) {
        q1[static_cast<Eigen::Index>(i)] = d[2 * i];
        q2[static_cast<Eigen::Index>(i)] = d[2 * i + 1];
    }
    if (!q1.allFinite() || !q2.allFinite()) return raise(PyExc_ValueError, "q must be finite");
    run.set_q(q1, q2);
    unwrap<RunRecord>(self).warned_non_finite = false;
    Py_RETURN_NONE;
}

// ---- reads -------------------------------------------------------------------------------

PyObject* dict_of(std::initializer_list<std::pair<const char*, PyObject*>> items) {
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
    const kestrin::ConfinedRunStats s = run_of(self).stats();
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
    const kestrin::ConfinedParams& p = run.params();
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
    if (!parse(kDefectsSig, a, n, kw, merge)) return nullptr;
    const kestrin::DefectSummary d = run_of(self).defects(merge);
    return to_list(d.clusters, [](const kestrin::DefectCluster& c) {
        return Py_BuildValue("(ddi)", c.x, c.y, static_cast<int>(c.charge));
    });
}

constexpr auto kFreeEnergySig = sig("free_energy");
PyObject* free_energy(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    if (!parse(kFreeEnergySig, a, n, kw)) return nullptr;
    return to_python(run_of(self).free_energy());
}

// Property getters: owner, then the busy guard, then the value.
template <PyObject* (*F)(ConfinedRun&), bool Writes = false>
PyObject* getter(PyObject* self, void*) {
    if (!check_owner(self)) return nullptr;
    if (!(Writes ? check_writable(self) : check_readable(self))) return nullptr;
    return guarded([&] { return F(run_of(self)); });
}

PyObject* pairs(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    std::vector<double> out(2 * static_cast<std::size_t>(a.size()));
    for (Eigen::Index i = 0; i < a.size(); ++i) out[2 * i] = a[i], out[2 * i + 1] = b[i];
    return new_array(out.data(), {static_cast<npy_intp>(a.size()), 2});
}
PyObject* vector(const Eigen::VectorXd& v) { return new_array(v.data(), {static_cast<npy_intp>(v.size())}); }

PyObject* get_q(ConfinedRun& r) { return pairs(r.q().q1, r.q().q2); }
PyObject* get_velocity(ConfinedRun& r) {
    const Eigen::Matrix3Xd& u = r.velocity();
    return pairs(u.row(0).transpose(), u.row(1).transpose());
}
PyObject* get_psi(ConfinedRun& r) { return vector(r.stream_function()); }
PyObject* get_order(ConfinedRun& r) {
    const auto& q = r.q();
    return vector((2.0 * (q.q1.array().square() + q.q2.array().square())).sqrt().matrix());
}
PyObject* get_angle(ConfinedRun& r) {
    const auto& q = r.q();
    Eigen::VectorXd th(q.q1.size());
    // atan2 / 2 lies in (-pi/2, pi/2]; the director at +pi/2 is the one at
    // -pi/2, reported there so the range is the documented half-open one.
    for (Eigen::Index i = 0; i < th.size(); ++i) {
        th[i] = std::atan2(q.q2[i], q.q1[i]) / 2.0;
        if (th[i] == std::numbers::pi / 2.0) th[i] = -th[i];
    }
    return vector(th);
}
PyObject* get_dt_limit(ConfinedRun& r) { return to_python(r.diffusive_dt_limit()); }
PyObject* get_local_h(ConfinedRun& r) { return vector(r.local_h()); }
PyObject* get_mesh(ConfinedRun& r) { return wrap(r.mesh().clone_inner()); }
PyObject* get_time(ConfinedRun& r) { return to_python(r.time()); }
PyObject* get_n_steps(ConfinedRun& r) { return to_python(r.n_steps()); }
PyObject* get_dt(ConfinedRun& r) { return to_python(r.dt()); }
PyObject* get_wall(ConfinedRun& r) { return to_python(r.wall()); }
PyObject* get_wall_vertices(ConfinedRun& r) { return to_python(std::uint64_t{r.wall_vertices()}); }
PyObject* get_mask_vertices(ConfinedRun& r) { return to_python(std::uint64_t{r.elastic_mask_vertices()}); }

PyObject* run_repr(PyObject* self) {
    if (!check_owner(self) || !check_readable(self)) return nullptr;
    return guarded([&] {
        const ConfinedRun& r = run_of(self);
        return to_python("ConfinedRun(vertices=" + fmt::integer(std::uint64_t{r.n()}) + ", wall=" + r.wall() +
                         ", dt=" + fmt::sci(r.dt(), 2) + ", step=" + fmt::integer(r.n_steps()) +
                         ", t=" + fmt::fixed(r.time(), 4) + ")");
    });
}

constexpr MethodSpec run_methods[] = {
    writing<step>(kStepSig, docs::kStep),          writing<relax>(kRelaxSig, docs::kRelax),
    writing<reset>(kResetSig, docs::kReset),       writing<set_q>(kSetQSig, docs::kSetQ),
    reading<defects>(kDefectsSig, docs::kDefects), reading<stats>(kStatsSig, docs::kStats),
    reading<params>(kParamsSig, docs::kParams),    reading<free_energy>(kFreeEnergySig, docs::kFreeEnergy),
};

PyGetSetDef run_getset[] = {
    {"q", &getter<get_q>, nullptr, "Q at every vertex as `(Qxx, Qxy)`, shape `(n_vertices, 2)`.", nullptr},
    {"velocity", &getter<get_velocity, true>, nullptr,
     "Velocity at every vertex, shape `(n_vertices, 2)`.\n\nThe field from the last step; before the first step "
     "(and after `relax`, `reset` or `set_q`) it is solved on demand from the current Q.",
     nullptr},
    {"stream_function", &getter<get_psi, true>, nullptr,
     "Stream function psi of that velocity at every vertex, `u = (-dpsi/dy, dpsi/dx)`, zero on the wall.", nullptr},
    {"order_parameter", &getter<get_order>, nullptr, "Scalar order parameter `S = sqrt(Tr Q^2)` at every vertex.",
     nullptr},
    {"director_angle", &getter<get_angle>, nullptr, "Director angle in `[-pi/2, pi/2)` at every vertex.", nullptr},
    {"diffusive_dt_limit", &getter<get_dt_limit>, nullptr,
     "Explicit diffusive limit `gamma h^2 / (4 K)` at the smallest element.\n\nThe Frank term is implicit, so this "
     "bounds nothing on its own; the bulk and advective terms are explicit and have to respect it.",
     nullptr},
    {"local_element_size", &getter<get_local_h>, nullptr, "Local element size at every vertex.", nullptr},
    {"mesh", &getter<get_mesh>, nullptr, "The mesh this run is on.", nullptr},
    {"time", &getter<get_time>, nullptr, "Simulated time, `n_steps * dt`.", nullptr},
    {"n_steps", &getter<get_n_steps>, nullptr, "Steps taken since the start or the last `reset`.", nullptr},
    {"dt", &getter<get_dt>, nullptr, "The time step.", nullptr},
    {"wall", &getter<get_wall>, nullptr, "`\"noslip\"` or `\"freeslip\"`.", nullptr},
    {"wall_vertices", &getter<get_wall_vertices>, nullptr,
     "Vertices taking the wall condition, the wall itself included.", nullptr},
    {"elastic_mask_vertices", &getter<get_mask_vertices>, nullptr, "Vertices where the elastic stress is suppressed.",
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
        w.flag(v.has_value());
        if (v) w.array({v->data(), static_cast<std::size_t>(v->size())});
    }
    static bool opt_vec(StateReader& r, std::optional<Eigen::VectorXd>& v, std::uint64_t n) {
        bool present = false;
        if (!r.flag(present)) return false;
        if (!present) return v.reset(), true;
        std::vector<double> a;
        if (!r.array(a, n)) return false;
        v = Eigen::Map<const Eigen::VectorXd>(a.data(), static_cast<Eigen::Index>(n));
        return true;
    }
    static void save(StateWriter& w, const RunRecord& rec) {
        const ConfinedRun& run = rec.run;
        Pickle<ConfinedMesh2>::save(w, run.mesh());
        Pickle<kestrin::ConfinedRunOptions>::save(w, run.options());
        // The writer keeps spans into the run's live state, which outlives
        // the reduction unchanged (the object is alive, and the reduction's
        // shared borrow keeps steps and changes out).
        const kestrin::ConfinedRunState& s = run.state();
        w.array({s.q.q1.data(), static_cast<std::size_t>(s.q.q1.size())});
        w.array({s.q.q2.data(), static_cast<std::size_t>(s.q.q2.size())});
        opt_vec(w, s.psi);
        w.flag(s.velocity.has_value());
        if (s.velocity) w.array({s.velocity->data(), static_cast<std::size_t>(s.velocity->size())});
        w.u64(s.n_steps), w.f64(s.worst_dq), w.f64(s.courant), w.u64(s.cg_iterations), w.u64(s.stokes_iterations);
        w.flag(s.unstable_at.has_value()), w.u64(s.unstable_at.value_or(0));
        for (const auto& c : run.stokes_caches()) opt_vec(w, c);
    }
    static std::optional<RunRecord> load(StateReader& r) {
        auto mesh = Pickle<ConfinedMesh2>::load(r);
        if (!mesh) return std::nullopt;
        // Options the run refuses (a wall keyword of neither kind) make no run.
        auto o = Pickle<kestrin::ConfinedRunOptions>::load(r);
        if (!o) return std::nullopt;
        auto run = ConfinedRun::create(*mesh, *o);
        if (!run) return std::nullopt;
        const std::uint64_t n = run->n();
        kestrin::ConfinedRunState s;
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
            s.velocity = Eigen::Map<const Eigen::Matrix3Xd>(u.data(), 3, static_cast<Eigen::Index>(n));
        }
        bool unstable = false;
        std::uint64_t unstable_at = 0;
        if (!r.u64(s.n_steps) || !r.f64(s.worst_dq) || !r.f64(s.courant) || !r.u64(s.cg_iterations) ||
            !r.u64(s.stokes_iterations) || !r.flag(unstable) || !r.u64(unstable_at))
            return std::nullopt;
        if (unstable) s.unstable_at = unstable_at;
        for (auto& c : s.stokes_caches)
            if (!opt_vec(r, c, n)) return std::nullopt;
        if (!run->load_state(std::move(s))) return std::nullopt;
        return RunRecord::unowned(std::move(*run));
    }
};

namespace {

// Pickling and copying only read the run, under the interpreter lock, so
// any thread may do them (a process pool pickles on a thread of its own). A
// shared borrow for the whole call refuses them while the run is stepping
// and keeps a step or a change from starting before the state is read (a
// reduction may run other Python code: an import, a garbage collection).
template <Body F>
PyObject* any_thread(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    auto reading = borrow_shared<RunRecord>(self);
    if (!reading) return nullptr;
    return guarded([&] { return F(self, a, n, kw); });
}

const PickleSpec* run_pickling() {
    using P = Pickled<RunRecord>;
    static const PickleSpec dunders{&any_thread<&P::reduce_ex>, &any_thread<&P::reduce>, &any_thread<&P::copy>,
                                    &any_thread<&P::deepcopy>, &P::load};
    return &dunders;
}

}  // namespace

bool register_confined_run(PyObject* module) {
    ClassSpec run{
        .name = "ConfinedRun",
        .doc = docs::kClass,
        .methods = run_methods,
        .getset = run_getset,
        .repr = &run_repr,
        .ctor = constructor<&construct>(kConstruct),
        .pickle = run_pickling(),
    };
    // Destroyed on whichever thread lets the run go: every call that uses it
    // holds a reference (a lock-free step through its borrow), so none is
    // using it then. Process pools drop what they sent on threads of their own.
    return add_class<RunRecord>(module, run);
}

}  // namespace kpy
