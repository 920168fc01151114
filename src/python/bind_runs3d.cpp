// The two 3D run functions.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/numfmt.hpp"
#include "fd/runs/line_reader3d.hpp"
#include "fd/runs/runs3d.hpp"
#include "python/toolkit/args.hpp"
#include "python/toolkit/members.hpp"
#include "python/registration.hpp"
#include "python/run_keywords.hpp"
#include "python/toolkit/run_monitor_py.hpp"

namespace kpy {

namespace fd = kestrin::fd;
namespace {

using namespace kestrin;

// An output directory: a str, encoded as the os functions encode paths; an
// embedded NUL is a ValueError, as they raise it.
struct DirText {
    std::string path;
};

bool convert(PyObject* o, const char* name, DirText& out) {
    if (!PyUnicode_Check(o))
        return argument_error(name, PyExc_TypeError, std::string("expected str, got ") + Py_TYPE(o)->tp_name);
    Ref bytes = Ref::steal(PyUnicode_EncodeFSDefault(o));
    if (!bytes) return reraise_with_argument(name);
    char* data = nullptr;
    Py_ssize_t len = 0;
    if (PyBytes_AsStringAndSize(bytes.get(), &data, &len) < 0) return reraise_with_argument(name);
    if (std::memchr(data, '\0', static_cast<std::size_t>(len)))
        return argument_error(name, PyExc_ValueError, "embedded null byte");
    out.path.assign(data, static_cast<std::size_t>(len));
    return true;
}

std::string grid_text(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz) {
    return fmt::integer(nx) + "x" + fmt::integer(ny) + "x" + fmt::integer(nz);
}

// The files are headed with the record's grid, so a field on another grid
// would write headers that do not match its data: refused before any work.
template <class F>
bool on_record_grid(const char* name, const F& f, const ActiveNematicParams3D& p) {
    if (f.grid().same_extents(grid3d(p.nx, p.ny, p.nz, p.dx))) return true;
    raise(PyExc_ValueError, std::string(name) + " grid " + grid_text(f.nx(), f.ny(), f.nz()) +
                                " does not match the params grid " + grid_text(p.nx, p.ny, p.nz));
    return false;
}

// Text of the library that holds a path, decoded as out_dir was encoded
// (file system encoding, surrogate escapes), so that a str naming the
// directory comes back as the caller wrote it, UTF-8 or not.
Ref path_text(const std::string& s) {
    return Ref::steal(PyUnicode_DecodeFSDefaultAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

// The records are returned whether or not "stats.json" could be written;
// a failure is a RuntimeWarning beside the run's line on stderr, so that a
// caller who never reads stderr learns that the file on disk is not this
// run's (a filter that makes it an error ends the call with it).
bool warn_unwritten_stats(const std::optional<fd::WriteFailure>& failure) {
    if (!failure) return true;
    Ref path = path_text(failure->path);
    Ref reason = Ref::steal(path ? PyUnicode_DecodeLocale(failure->reason.c_str(), "surrogateescape") : nullptr);
    if (!reason) return false;
    return PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                            "failed to write %U: %U; the records are only in the returned list", path.get(),
                            reason.get()) == 0;
}

// OSError with the library's text, which names the file and the reason.
bool raise_os_error(const KError& e) {
    const auto* io = std::get_if<Io>(&e.variant());
    Ref text = path_text(io ? io->message : e.display());
    if (text) PyErr_SetObject(PyExc_OSError, text.get());
    return false;
}

// Before any work: a directory that is missing, is not one, or cannot take
// new files would lose every file of the run (a run creates no directory),
// so it is a ValueError naming it as the caller wrote it.
bool writable_out_dir(const std::string& out_dir) {
    const std::optional<std::string> why = fd::out_dir_refusal(out_dir);
    if (!why) return true;
    Ref path = path_text(out_dir);
    Ref reason = Ref::steal(path ? PyUnicode_DecodeLocale(why->c_str(), "surrogateescape") : nullptr);
    if (reason) PyErr_Format(PyExc_ValueError, "out_dir %R cannot hold the run's files: %U", path.get(), reason.get());
    return false;
}

// Before any work: a directory holding another run's files (the run layout,
// fd/runs/run_output3d.hpp) would end up with a mix of two runs -- an earlier
// run's later snapshots beside this one's, say -- so it is refused with
// FileExistsError (errno EEXIST, filename out_dir) unless `overwrite`, which
// removes exactly those files. A directory that cannot be listed is left to
// the writes (each failure a warning, as for a missing one) unless
// `overwrite` asked for its files to go.
bool claim_out_dir(const std::string& out_dir, bool overwrite) {
    const KResult<std::vector<std::string>> found = fd::run_files_in(out_dir);
    if (!found) return overwrite ? raise_os_error(found.error()) : true;
    if (found->empty()) return true;
    if (overwrite) {
        const KStatus removed = fd::remove_run_files(out_dir, *found);
        return removed ? true : raise_os_error(removed.error());
    }
    std::string names;
    constexpr std::size_t shown = 3;
    for (std::size_t i = 0; i < std::min(shown, found->size()); ++i) names += (i ? ", " : "") + (*found)[i];
    if (found->size() > shown) names += " and " + fmt::integer(found->size() - shown) + " more";
    const std::string msg =
        "out_dir holds the files of another run (" + names + "); pass overwrite=True to remove them before the run";
    Ref text = Ref::steal(PyUnicode_FromString(msg.c_str()));  // the names of the layout are ASCII
    Ref path = path_text(out_dir);
    Ref args = Ref::steal(text && path ? Py_BuildValue("(iOO)", EEXIST, text.get(), path.get()) : nullptr);
    if (args) PyErr_SetObject(PyExc_FileExistsError, args.get());
    return false;
}

// The keywords of the call, for "params.json" after the run's own arguments.
std::vector<fd::CallArgument> recorded_keywords(bool overwrite, std::uint64_t start_step, bool progress, bool vtk) {
    return {{"overwrite", overwrite}, {"start_step", start_step}, {"progress", progress}, {"vtk", vtk}};
}

// The keywords of both runs after their own arguments (run_keywords.hpp).
#define KESTRIN_RUN3D_KEYWORDS                                                                 \
    kw_only("overwrite", "False"), kw_only("on_snapshot", "None"), kw_only("start_step", "0"), \
        kw_only("progress", "False"), kw_only("vtk", "False")
constexpr auto kRunDry = sig("run_dry_active_nematic_3d", {"q_init", "params", "n_steps", "snap_every", "out_dir",
                                                           "track_defects", KESTRIN_RUN3D_KEYWORDS});
constexpr auto kRunBech = sig("run_bech_3d", {"q_init", "phi_init", "params", "n_steps", "snap_every", "out_dir",
                                              "track_defects", KESTRIN_RUN3D_KEYWORDS});
#undef KESTRIN_RUN3D_KEYWORDS

PyObject* run_dry(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    const QField3D* q;
    const ActiveNematicParams3D* p;
    std::uint64_t n_steps, snap_every, start_step = 0;
    DirText out_dir;
    bool track, overwrite = false, progress = false, vtk = false;
    SnapshotCallable on_snapshot;
    if (!parse(kRunDry, a, n, kw, q, p, n_steps, snap_every, out_dir, track, overwrite, on_snapshot, start_step,
               progress, vtk))
        return nullptr;
    if (!on_record_grid("q_init", *q, *p) || !writable_out_dir(out_dir.path) || !claim_out_dir(out_dir.path, overwrite))
        return nullptr;
    ProgressBar bar;
    if (!bar.open(progress, kRunDry.name, n_steps, "step")) return nullptr;
    // The run reads its own copy of the record: a callback may change the
    // caller's, and the files are headed with the record's grid.
    const ActiveNematicParams3D params = *p;
    SnapshotTeller teller(on_snapshot);
    const kestrin::RunOptions<fd::SnapStats3D, QField3D> opt{
        start_step, std::nullopt,
        teller.callback<fd::SnapStats3D, QField3D>([](const QField3D& s) { return std::tie(s); })};
    PyRunMonitor monitor(&bar);
    const fd::LineReader reader = fd::disclination_line_reader(vtk);
    fd::VtkSeries3D series(out_dir.path);
    fd::DryRun3D run = fd::run_dry_active_nematic_3d(*q, params, n_steps, snap_every, out_dir.path,
                                                     track ? &reader : nullptr, &monitor, opt, vtk ? &series : nullptr,
                                                     recorded_keywords(overwrite, start_step, progress, vtk));
    if (monitor.stopped() || teller.failed() || !warn_unwritten_stats(run.stats_failure)) return nullptr;
    bar.close(n_steps);
    if (PyErr_Occurred()) return nullptr;
    Ref qo = Ref::steal(wrap(std::move(run.q)));
    Ref so = Ref::steal(qo ? to_list(run.stats, [](const fd::SnapStats3D& s) { return wrap(s); }) : nullptr);
    if (!so) return nullptr;
    return PyTuple_Pack(2, qo.get(), so.get());
}

PyObject* run_bech(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
    const QField3D* q;
    const ScalarField3D* phi;
    const ActiveNematicParams3D* p;
    std::uint64_t n_steps, snap_every, start_step = 0;
    DirText out_dir;
    bool track, overwrite = false, progress = false, vtk = false;
    SnapshotCallable on_snapshot;
    if (!parse(kRunBech, a, n, kw, q, phi, p, n_steps, snap_every, out_dir, track, overwrite, on_snapshot, start_step,
               progress, vtk))
        return nullptr;
    if (!on_record_grid("q_init", *q, *p) || !on_record_grid("phi_init", *phi, *p) || !writable_out_dir(out_dir.path) ||
        !claim_out_dir(out_dir.path, overwrite))
        return nullptr;
    ProgressBar bar;
    if (!bar.open(progress, kRunBech.name, n_steps, "step")) return nullptr;
    const ActiveNematicParams3D params = *p;
    SnapshotTeller teller(on_snapshot);
    const kestrin::RunOptions<fd::BechStats3D, fd::BechState3D> opt{
        start_step, std::nullopt, teller.callback<fd::BechStats3D, fd::BechState3D>([](const fd::BechState3D& s) {
            return std::tie(s.q, s.phi);
        })};
    PyRunMonitor monitor(&bar);
    const fd::LineReader reader = fd::disclination_line_reader(vtk);
    fd::VtkSeries3D series(out_dir.path);
    fd::BechRun3D run =
        fd::run_bech_3d(*q, *phi, params, n_steps, snap_every, out_dir.path, track ? &reader : nullptr, &monitor, opt,
                        vtk ? &series : nullptr, recorded_keywords(overwrite, start_step, progress, vtk));
    if (monitor.stopped() || teller.failed() || !warn_unwritten_stats(run.stats_failure)) return nullptr;
    bar.close(n_steps);
    if (PyErr_Occurred()) return nullptr;
    Ref qo = Ref::steal(wrap(std::move(run.q)));
    Ref po = Ref::steal(qo ? wrap(std::move(run.phi)) : nullptr);
    Ref so = Ref::steal(po ? to_list(run.stats, [](const fd::BechStats3D& s) { return wrap(s); }) : nullptr);
    if (!so) return nullptr;
    return PyTuple_Pack(3, qo.get(), po.get(), so.get());
}

// What the two runs say about their directory.
#define KESTRIN_OUT_DIR_DOC                                                                   \
    "`out_dir` must be an existing, writable directory (it is not created): ValueError,\n"    \
    "before any work, otherwise. Each file that cannot be written during the run is a line\n" \
    "on stderr, and `stats.json` also a RuntimeWarning. Each file is written under a\n"       \
    "temporary name and renamed into place, so a failed write leaves no empty or partial\n"   \
    "file.\n\n"                                                                               \
    "Before the first step the run writes `params.json`: every field of `params`, the\n"      \
    "kestrin version and the call's arguments;\n"                                             \
    "`ActiveNematicParams3D.from_dict(json.load(f)[\"params\"])` rebuilds the record.\n\n"    \
    "Raises FileExistsError, before any work, when `out_dir` holds files of the run layout\n" \
    "(`q_NNNNNN.npy`, `phi_NNNNNN.npy`, `vel_NNNNNN.npy`, `stats.json`, `params.json`)\n"     \
    "from another run,\n"                                                                     \
    "unless `overwrite=True` (keyword only), which removes exactly those files -- nothing\n"  \
    "else in the directory -- before the first step (OSError when one cannot be "             \
    "removed).\n\n"                                                                           \
    "`vtk=True` (keyword only) also writes each snapshot as VTK XML image data\n"             \
    "`fields_NNNNNN.vti` (Q, S, the director, and phi and the velocity where the model has\n" \
    "them), with tracking on its disclination curves as polylines `lines_NNNNNN.vtp`\n"       \
    "(as `curves_to_vtk`), and at the end `run.pvd`, the time series ParaView opens; these\n" \
    "files are of the run layout too.\n\n" KESTRIN_RUN_KEYWORDS_DOC

constexpr MethodSpec functions[] = {
    function<run_dry>(kRunDry,
                      "Run the dry 3D active nematic model for `n_steps` Euler steps.\n\n"
                      "Snapshots are written to `out_dir` every `snap_every` steps. Returns\n"
                      "`(q_final, stats)` where `stats` contains one `SnapStats3D` per snapshot.\n\n"
                      "Equations, parameters and units: docs/models.md in the source tree.\n\n" KESTRIN_OUT_DIR_DOC),
    function<run_bech>(kRunBech,
                       "Run the full BECH 3D model (Beris-Edwards + Stokes + Cahn-Hilliard) for `n_steps` steps.\n\n"
                       "Snapshots are written to `out_dir` every `snap_every` steps. Returns\n"
                       "`(q_final, phi_final, stats)` where `stats` contains one `BechStats3D` per snapshot.\n\n"
                       "Equations, parameters and units: docs/models.md in the source tree.\n\n" KESTRIN_OUT_DIR_DOC),
};

#undef KESTRIN_OUT_DIR_DOC

}  // namespace

bool add_runs3d(PyObject* module) {
    static PyMethodDef* const table = method_table(functions);
    return add_functions(module, table);
}

}  // namespace kpy
