import errno
import json
import math
import os
import pickle
import pathlib
import re
import subprocess
import tempfile
import sys
import types
import warnings

import numpy as np
import pytest

import kestrin
from conftest import make_params3d
from xoshiro import Xoshiro

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "benchmarks" / "cases"))
import reference3d as ref  # noqa: E402

HEADER = {5: 128, 1: 128, 3: 128}


def consts(p, **extra):
    """The record's constants as a plain namespace for the NumPy reference."""
    names = ["dt", "k_r", "gamma_r", "zeta_eff", "eta", "a_landau", "c_landau", "b_landau", "lambda_", "chi_a",
             "b0", "omega_b", "chi_ms", "kappa_ch", "a_ch", "b_ch", "m_l"]
    return types.SimpleNamespace(**{n: getattr(p, n) for n in names}, **extra)


def load(d, name):
    return np.load(d / name)[..., 0] if name.startswith("phi") else np.load(d / name)


def test_dry_steps_match_numpy_from_the_previous_snapshot(tmp_path):
    # Cubic term, both rotating fields on, a grid that is not a cube.
    p = make_params3d(nx=6, ny=5, nz=4, dx=0.8, b_landau=0.7, chi_a=0.5, b0=1.3, omega_b=2.0, epsilon_a=0.4,
                      e0=0.9, omega_e=-3.0)
    q0 = kestrin.QField3D.random_perturbation(6, 5, 4, 0.8, 0.3, 5)
    q, stats = kestrin.run_dry_active_nematic_3d(q0, p, 3, 1, str(tmp_path), False)
    c = consts(p, epsilon_a=0.4, e0=0.9, omega_e=-3.0)
    prev = q0.q
    for s in (1, 2, 3):
        got = load(tmp_path, f"q_{s:06}.npy")
        want = ref.dry_step(prev, c, 0.8, (s - 1) * p.dt)  # a step sees the time at its start
        np.testing.assert_allclose(got, want, rtol=0, atol=1e-14)
        prev = got
    np.testing.assert_array_equal(q.q, prev)
    assert [r.time for r in stats] == [p.dt, 2 * p.dt, 3 * p.dt]


def test_bech_steps_match_numpy_from_the_previous_snapshot(tmp_path):
    p = make_params3d(nx=6, ny=4, nz=5, dx=1.1, b_landau=0.3, zeta_eff=1.5, lambda_=0.8, chi_a=0.2, omega_b=1.0,
                      dt=0.02)
    q0 = kestrin.QField3D.random_perturbation(6, 4, 5, 1.1, 0.4, 9)
    phi0 = kestrin.ScalarField3D.from_numpy(np.random.default_rng(1).uniform(-0.5, 0.5, 120), 6, 4, 5, 1.1)
    q, phi, stats = kestrin.run_bech_3d(q0, phi0, p, 2, 1, str(tmp_path), False)
    c = consts(p)
    prev_q, prev_phi = q0.q, phi0.phi.reshape(6, 4, 5)
    for s in (1, 2):
        wq, wphi, wu = ref.bech_step(prev_q, prev_phi, c, 1.1, (s - 1) * p.dt)
        gq, gphi, gu = (load(tmp_path, f"{n}_{s:06}.npy") for n in ("q", "phi", "vel"))
        np.testing.assert_allclose(gu, wu, rtol=0, atol=1e-13)
        np.testing.assert_allclose(gq, wq, rtol=0, atol=1e-13)
        np.testing.assert_allclose(gphi, wphi, rtol=0, atol=1e-13)
        prev_q, prev_phi = gq, gphi
    assert np.abs(gu).max() > 1e-4  # the flow is not trivially zero
    np.testing.assert_array_equal(q.q, prev_q)
    np.testing.assert_array_equal(phi.phi, prev_phi.ravel())
    assert stats[1].mean_phi == pytest.approx(phi0.mean(), abs=1e-15)  # phi is conserved


def test_noise_is_the_seeded_stream_of_each_step(tmp_path):
    # Q = 0 is a fixed point without fields, so after the first step only the noise is left.
    p = make_params3d(nx=2, ny=2, nz=2, noise_amp=0.3)
    q, _ = kestrin.run_dry_active_nematic_3d(kestrin.QField3D.zeros(2, 2, 2, 1.0), p, 1, 0, str(tmp_path), False)
    g = Xoshiro(0 ^ 0xDEADBEEFCAFE1234)
    a = math.sqrt(p.dt) * 0.3
    want = [[a * x for x in g.five()] for _ in range(8)]
    np.testing.assert_array_equal(q.q.reshape(8, 5), want)
    q2, phi2, _ = kestrin.run_bech_3d(kestrin.QField3D.zeros(2, 2, 2, 1.0), kestrin.ScalarField3D.zeros(2, 2, 2, 1.0),
                                      p, 1, 0, str(tmp_path), False, overwrite=True)
    g = Xoshiro(0 ^ 0xDEADBEEFCAFE5678)
    np.testing.assert_allclose(q2.q.reshape(8, 5), [[a * x for x in g.five()] for _ in range(8)], atol=1e-17)


@pytest.mark.parametrize("n_steps, snap_every, steps", [(10, 5, [5, 10]), (10, 3, [3, 6, 9]), (0, 5, []),
                                                         (4, 0, [])])
def test_snapshot_schedule_and_files(tmp_path, n_steps, snap_every, steps):
    p = make_params3d(nx=3, ny=2, nz=4)
    q0 = kestrin.QField3D.random_perturbation(3, 2, 4, 1.0, 0.1, 3)
    phi0 = kestrin.ScalarField3D.uniform(3, 2, 4, 1.0, 0.2)
    q, phi, stats = kestrin.run_bech_3d(q0, phi0, p, n_steps, snap_every, str(tmp_path), False)
    assert [round(r.time / p.dt) for r in stats] == steps
    names = sorted([f"{n}_{s:06}.npy" for s in steps for n in ("q", "phi", "vel")] + ["params.json", "stats.json"])
    assert sorted(os.listdir(tmp_path)) == names
    if not steps:
        assert (tmp_path / "stats.json").read_text() == "[]"
        return
    last = steps[-1]
    for name, shape in (("q", (3, 2, 4, 5)), ("phi", (3, 2, 4, 1)), ("vel", (3, 2, 4, 3))):
        raw = (tmp_path / f"{name}_{last:06}.npy").read_bytes()
        header = "{'descr': '<f8', 'fortran_order': False, 'shape': " + str(shape) + ", }"
        assert raw[:10] == b"\x93NUMPY\x01\x00" + (118).to_bytes(2, "little")
        assert raw[10:128] == (header + " " * (117 - len(header)) + "\n").encode()
        assert len(raw) == 128 + 8 * 24 * shape[3]
    if last == n_steps:
        np.testing.assert_array_equal(np.load(tmp_path / f"q_{last:06}.npy"), q.q)
        np.testing.assert_array_equal(np.load(tmp_path / f"phi_{last:06}.npy").ravel(), phi.phi)


def test_stats_json_text(tmp_path):
    p = make_params3d(nx=3, ny=3, nz=3)
    q0 = kestrin.QField3D.random_perturbation(3, 3, 3, 1.0, 0.2, 1)
    q, stats = kestrin.run_dry_active_nematic_3d(q0, p, 4, 2, str(tmp_path), False)
    text = (tmp_path / "stats.json").read_text()
    records = json.loads(text)
    assert text == json.dumps(records, indent=2)  # the layout, key order and number forms
    assert list(records[0]) == ["time", "mean_s", "biaxiality_p", "disclination_threshold", "n_disclination_lines",
                                "n_disclination_loops", "total_line_length", "mean_line_curvature",
                                "mean_surface_mean_curvature", "mean_surface_gaussian_curvature", "mean_cos_beta",
                                "max_speed", "mean_speed"]
    assert text.startswith('[\n  {\n    "time": 0.02,\n    "mean_s": ')
    assert text.endswith('    "mean_speed": 0.0\n  }\n]')
    for rec, st in zip(records, stats):
        assert type(rec["n_disclination_lines"]) is int and type(rec["max_speed"]) is float
        assert (rec["time"], rec["mean_s"], rec["biaxiality_p"]) == (st.time, st.mean_s, st.biaxiality_p)
        assert rec["disclination_threshold"] == rec["total_line_length"] == rec["mean_cos_beta"] == 0.0
    assert not hasattr(stats[0], "max_speed")
    assert repr(stats[0]).startswith("SnapStats3D(time=0.0200, mean_s=")
    _, _, bstats = kestrin.run_bech_3d(q0, kestrin.ScalarField3D.zeros(3, 3, 3, 1.0), p, 2, 2, str(tmp_path), False,
                                       overwrite=True)
    brec = json.loads((tmp_path / "stats.json").read_text())
    assert list(brec[0])[:5] == ["time", "mean_s", "biaxiality_p", "mean_phi", "disclination_threshold"]
    assert len(brec[0]) == 12 and abs(brec[0]["mean_phi"]) < 1e-18  # phi driven by Tr Q^2, mean conserved


def stats_warning(path):
    return f"failed to write {re.escape(str(path))}: .*; the records are only in the returned list"


# The second name is not UTF-8 on disk (the os functions' surrogate escape):
# the message names it as the caller wrote it. A run creates no directory, so
# a missing one (or a file in its place) would lose every file of the run.
@pytest.mark.parametrize("model", ["dry", "bech"])
@pytest.mark.parametrize("name, why", [("no/such", "it does not exist"), ("caf\udce9/no", "it does not exist"),
                                       ("a_file", "it is not a directory")])
def test_an_out_dir_that_cannot_hold_the_files_is_refused_before_any_work(tmp_path, capfd, model, name, why):
    (tmp_path / "a_file").write_bytes(b"")
    where = str(tmp_path / name)
    progress = []
    with pytest.raises(ValueError) as err:
        _run(model, where, on_snapshot=lambda *a: progress.append(a))
    assert str(err.value).startswith(f"out_dir {where!r} cannot hold the run's files: {why}")
    assert progress == [] and capfd.readouterr().err == ""
    assert sorted(os.listdir(tmp_path)) == ["a_file"]


def test_a_stats_file_that_cannot_be_replaced_warns_and_the_run_returns(tmp_path, capfd):
    # A directory under the name cannot be replaced by a file, whoever runs the test.
    (tmp_path / "stats.json").mkdir()
    args = (kestrin.QField3D.random_perturbation(2, 2, 2, 1.0, 0.1, 3), make_params3d(nx=2, ny=2, nz=2), 2, 1,
            str(tmp_path), False)
    with pytest.warns(RuntimeWarning, match=stats_warning(tmp_path / "stats.json")):
        q, stats = kestrin.run_dry_active_nematic_3d(*args)
    assert len(stats) == 2
    assert sorted(os.listdir(tmp_path)) == ["params.json", "q_000001.npy", "q_000002.npy", "stats.json"]
    assert os.listdir(tmp_path / "stats.json") == []
    assert capfd.readouterr().err == f"[runner_3d] warn: failed to write {tmp_path}/stats.json: Is a directory\n"
    # Where warnings are errors, the call raises it.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match=stats_warning(tmp_path / "stats.json")):
            kestrin.run_dry_active_nematic_3d(*args, overwrite=True)


_FULL_DISK = """
import os, resource, signal, sys, warnings
import kestrin
# A file size limit stands in for a full disk: writes fail with EFBIG part way
# through, whoever runs the test.
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (300, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
p = kestrin.ActiveNematicParams3D.default_test()
p.nx = p.ny = p.nz = 2
q0 = kestrin.QField3D.random_perturbation(2, 2, 2, 1.0, 0.1, 3)
phi0 = kestrin.ScalarField3D.uniform(2, 2, 2, 1.0, 0.1)
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    q, phi, stats = kestrin.run_bech_3d(q0, phi0, p, 2, 1, sys.argv[1], False)
print(len(stats), *[str(w.message) for w in caught], sep="\\n")
"""


def test_a_full_disk_leaves_no_empty_or_partial_files(tmp_path):
    res = subprocess.run([sys.executable, "-c", _FULL_DISK, str(tmp_path)], capture_output=True, text=True,
                         timeout=120)
    assert res.returncode == 0, res.stderr
    assert res.stdout.splitlines() == ["2", f"failed to write {tmp_path}/stats.json: File too large; the records are "
                                       "only in the returned list"]
    # The parameters, every field file (q 448 bytes, vel 320) and the records exceed the limit; phi (192) fits.
    assert sorted(os.listdir(tmp_path)) == ["phi_000001.npy", "phi_000002.npy"]
    assert len(res.stderr.splitlines()) == 6 and "q_000001.npy: File too large" in res.stderr
    assert "params.json: File too large" in res.stderr


def test_empty_out_dir_is_the_current_directory(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    args = (kestrin.QField3D.zeros(2, 2, 2, 1.0), make_params3d(nx=2, ny=2, nz=2), 1, 1, "", False)
    kestrin.run_dry_active_nematic_3d(*args)
    assert sorted(os.listdir(tmp_path)) == ["params.json", "q_000001.npy", "stats.json"]
    with pytest.raises(FileExistsError):
        kestrin.run_dry_active_nematic_3d(*args)
    kestrin.run_bech_3d(args[0], kestrin.ScalarField3D.zeros(2, 2, 2, 1.0), *args[1:4], "", False, overwrite=True)
    assert sorted(os.listdir(tmp_path)) == ["params.json", "phi_000001.npy", "q_000001.npy", "stats.json",
                                            "vel_000001.npy"]


def _run(model, out_dir, n_steps=2, **kw):
    p = make_params3d(nx=2, ny=2, nz=2)
    q0 = kestrin.QField3D.random_perturbation(2, 2, 2, 1.0, 0.1, 3)
    if model == "dry":
        return kestrin.run_dry_active_nematic_3d(q0, p, n_steps, 1, str(out_dir), False, **kw)[-1]
    phi0 = kestrin.ScalarField3D.uniform(2, 2, 2, 1.0, 0.1)
    return kestrin.run_bech_3d(q0, phi0, p, n_steps, 1, str(out_dir), False, **kw)[-1]


def _tree(d):
    """Every entry under d with its bytes (None for a directory)."""
    return {str(f.relative_to(d)): None if f.is_dir() else f.read_bytes() for f in sorted(d.rglob("*"))}


# The run layout is params.json, stats.json and the snapshot names as the runs write them:
# prefix, an underscore, the step in six digits or more without a leading zero.
RUN_FILES = [["params.json"], ["stats.json"], ["q_000007.npy"], ["phi_1234567.npy"], ["vel_18446744073709551615.npy"],
             ["q_000001.npy", "q_000002.npy", "phi_000001.npy", "stats.json", "vel_000002.npy"]]
NOT_RUN_FILES = ["q_00001.npy", "q_0000001.npy", "q_18446744073709551616.npy", "q_+00001.npy", "q_00000a.npy",
                 "Q_000001.npy", "u_000001.npy", "q_000001.npz", "q_000001.npy.bak", ".q_000001.npy.77-0.tmp",
                 "stats.json~", "params.json.bak", "notes.txt"]


@pytest.mark.parametrize("model", ["dry", "bech"])
@pytest.mark.parametrize("names", RUN_FILES, ids=lambda n: "+".join(n))
def test_a_directory_holding_a_run_is_refused_before_any_work(tmp_path, model, names):
    for n in names:
        (tmp_path / n).write_bytes(b"earlier run")
    before = _tree(tmp_path)
    with pytest.raises(FileExistsError) as e:
        _run(model, tmp_path)
    assert e.value.errno == errno.EEXIST and e.value.filename == str(tmp_path)
    shown = sorted(names)[:3]
    more = f" and {len(names) - 3} more" if len(names) > 3 else ""
    assert e.value.strerror == (f"out_dir holds the files of another run ({', '.join(shown)}{more}); "
                                "pass overwrite=True to remove them before the run")
    assert _tree(tmp_path) == before


@pytest.mark.parametrize("model", ["dry", "bech"])
def test_other_names_and_directories_do_not_count_as_a_run(tmp_path, model):
    for n in NOT_RUN_FILES:
        (tmp_path / n).write_bytes(b"keep")
    (tmp_path / "q_000005.npy").mkdir()  # a directory under a layout name is not a run's file
    stats = _run(model, tmp_path)
    assert len(stats) == 2
    assert {n: (tmp_path / n).read_bytes() for n in NOT_RUN_FILES} == {n: b"keep" for n in NOT_RUN_FILES}


@pytest.mark.parametrize("model", ["dry", "bech"])
def test_overwrite_removes_exactly_the_files_of_the_earlier_run(tmp_path, model):
    # A longer earlier run, whose later snapshots a shorter rerun would leave behind.
    _run("bech", tmp_path, n_steps=5)
    (tmp_path / "stats.json").chmod(0o444)  # read-only, as an archived result might be
    for n in NOT_RUN_FILES:
        (tmp_path / n).write_bytes(b"keep")
    (tmp_path / "q_000009.npy").mkdir()
    (tmp_path / "q_000009.npy" / "inside.txt").write_bytes(b"keep")
    stats = _run(model, tmp_path, overwrite=True)
    fields = ("q",) if model == "dry" else ("q", "phi", "vel")
    new = sorted(f"{n}_{s:06}.npy" for s in (1, 2) for n in fields) + ["params.json", "stats.json"]
    assert sorted(os.listdir(tmp_path)) == sorted(new + NOT_RUN_FILES + ["q_000009.npy"])
    assert (tmp_path / "q_000009.npy" / "inside.txt").read_bytes() == b"keep"
    assert [r["time"] for r in json.loads((tmp_path / "stats.json").read_text())] == [r.time for r in stats]


@pytest.mark.skipif(os.geteuid() == 0, reason="the superuser may remove files from a read-only directory")
def test_files_that_cannot_be_removed_stop_the_run_before_any_work(tmp_path):
    _run("dry", tmp_path)
    before = _tree(tmp_path)
    tmp_path.chmod(0o555)
    try:
        with pytest.raises(OSError, match=f"^cannot remove {tmp_path}/params.json: Permission denied$"):
            _run("dry", tmp_path, overwrite=True)
    finally:
        tmp_path.chmod(0o755)
    assert _tree(tmp_path) == before


@pytest.mark.parametrize("model", ["dry", "bech"])
def test_overwrite_is_keyword_only_and_a_bool(tmp_path, model):
    fn = kestrin.run_dry_active_nematic_3d if model == "dry" else kestrin.run_bech_3d
    args = [kestrin.QField3D.zeros(2, 2, 2, 1.0), make_params3d(nx=2, ny=2, nz=2), 1, 1, str(tmp_path), False]
    if model == "bech":
        args.insert(1, kestrin.ScalarField3D.zeros(2, 2, 2, 1.0))
    with pytest.raises(TypeError, match=rf"^{fn.__name__}\(\) takes at most {len(args)} positional arguments "
                                        rf"\({len(args) + 1} given\)$"):
        fn(*args, True)
    with pytest.raises(TypeError, match="argument 'overwrite': "):
        fn(*args, overwrite=1)
    assert os.listdir(tmp_path) == []


def test_diverged_run_keeps_its_records(tmp_path):
    # dt far beyond the explicit limit: Q overflows to inf and NaN within a few steps.
    p = make_params3d(nx=3, ny=3, nz=3)
    p.dt = 50.0
    q0 = kestrin.QField3D.random_perturbation(3, 3, 3, 1.0, 0.5, 2)
    with pytest.warns(RuntimeWarning, match="became non-finite"):
        q, stats = kestrin.run_dry_active_nematic_3d(q0, p, 12, 4, str(tmp_path), False)
    assert len(stats) == 3 and math.isnan(stats[-1].mean_s) and math.isnan(stats[-1].biaxiality_p)
    rec = json.loads((tmp_path / "stats.json").read_text())
    assert rec[-1]["mean_s"] is None and rec[-1]["biaxiality_p"] is None
    assert '"mean_s": null' in (tmp_path / "stats.json").read_text()


def test_empty_grid_runs(tmp_path):
    p = make_params3d()
    p.nx = p.ny = p.nz = 0
    q, phi, stats = kestrin.run_bech_3d(kestrin.QField3D.zeros(0, 0, 0, 1.0), kestrin.ScalarField3D.zeros(0, 0, 0, 1.0),
                                        p, 2, 1, str(tmp_path), False)
    assert len(q) == 0 and len(stats) == 2 and math.isnan(stats[0].mean_s) and math.isnan(stats[0].mean_phi)
    assert json.loads((tmp_path / "stats.json").read_text())[0]["mean_s"] is None
    assert np.load(tmp_path / "q_000001.npy").shape == (0, 0, 0, 5)


def _bech_args(tmp_path):
    p = make_params3d(nx=2, ny=2, nz=2)
    return dict(q_init=kestrin.QField3D.zeros(2, 2, 2, 1.0), phi_init=kestrin.ScalarField3D.zeros(2, 2, 2, 1.0),
                params=p, n_steps=1, snap_every=1, out_dir=str(tmp_path), track_defects=False)


# Each row breaks the call in one or more ways; the first broken argument in
# signature order, then the grids, decide the exception.
@pytest.mark.parametrize("changes, exc, text", [
    (dict(q_init=kestrin.ScalarField3D.zeros(2, 2, 2, 1.0), n_steps=-1), TypeError, "argument 'q_init': "),
    (dict(n_steps=-1, out_dir=None), OverflowError, "argument 'n_steps': "),
    (dict(snap_every=1.5), TypeError, "argument 'snap_every': "),
    (dict(out_dir=None, track_defects=1), TypeError, "argument 'out_dir': "),
    (dict(out_dir=b"out"), TypeError, "argument 'out_dir': "),
    (dict(out_dir="a\0b", q_init=kestrin.QField3D.zeros(3, 2, 2, 1.0)), ValueError, "embedded null byte"),
    (dict(track_defects=1), TypeError, "argument 'track_defects': "),
    (dict(q_init=kestrin.QField3D.zeros(3, 2, 2, 1.0), track_defects=True), ValueError,
     "q_init grid 3x2x2 does not match the params grid 2x2x2"),
    (dict(phi_init=kestrin.ScalarField3D.zeros(2, 2, 1, 1.0), track_defects=True), ValueError,
     "phi_init grid 2x2x1 does not match the params grid 2x2x2"),
])
def test_validation_order_and_nothing_written(tmp_path, changes, exc, text):
    args = _bech_args(tmp_path)
    args.update(changes)
    with pytest.raises(exc) as e:
        kestrin.run_bech_3d(**args)
    assert text in str(e.value)
    assert os.listdir(tmp_path) == []
    dry = {k: v for k, v in args.items() if k != "phi_init"}
    if "phi_init" not in changes:
        with pytest.raises(exc):
            kestrin.run_dry_active_nematic_3d(**dry)


def test_record_spacing_may_differ_from_the_fields(tmp_path):
    p = make_params3d(nx=2, ny=2, nz=2, dx=2.0)
    q, _ = kestrin.run_dry_active_nematic_3d(kestrin.QField3D.zeros(2, 2, 2, 1.0), p, 1, 1, str(tmp_path), False)
    assert q.dx == 1.0


_THREAD_SCRIPT = """
import sys, kestrin
p = kestrin.ActiveNematicParams3D.default_test()
p.noise_amp = 0.05
p.nx, p.ny, p.nz = 12, 10, 8
q0 = kestrin.QField3D.random_perturbation(12, 10, 8, 1.0, 0.2, 4)
q, _ = kestrin.run_dry_active_nematic_3d(q0, p, 20, 0, sys.argv[1], False, overwrite=True)
phi0 = kestrin.ScalarField3D.uniform(12, 10, 8, 1.0, 0.1)
qb, phi, _ = kestrin.run_bech_3d(q0, phi0, p, 5, 0, sys.argv[1], False, overwrite=True)
sys.stdout.write((q.q.tobytes() + qb.q.tobytes() + phi.phi.tobytes()).hex())
"""


def test_one_and_two_threads_give_identical_bits(tmp_path):
    outs = []
    for threads in ("1", "2"):
        env = dict(os.environ, OMP_NUM_THREADS=threads)
        outs.append(subprocess.run([sys.executable, "-c", _THREAD_SCRIPT, str(tmp_path)], env=env, check=True,
                                   capture_output=True, text=True).stdout)
    assert outs[0] == outs[1] and len(outs[0]) > 0


def _forked_run(seed):
    p = kestrin.ActiveNematicParams3D.default_test()
    p.nx, p.ny, p.nz = 8, 8, 8
    q0 = kestrin.QField3D.random_perturbation(8, 8, 8, 1.0, 0.1, seed)
    with tempfile.TemporaryDirectory() as out_dir:
        return kestrin.run_dry_active_nematic_3d(q0, p, 5, 0, out_dir, False)[0].q.tobytes()


def test_fork_pool_steps_after_the_parent(tmp_path):
    import multiprocessing
    parent = [_forked_run(s) for s in (1, 2)]  # the parent steps first
    with multiprocessing.get_context("fork").Pool(2) as pool:
        children = pool.map_async(_forked_run, [1, 2]).get(timeout=60)
    assert children == parent


@pytest.mark.parametrize("model", ["dry", "bech"])
def test_params_json_rebuilds_the_record_and_names_the_call(tmp_path, model):
    # Values whose shortest text is long, the smallest subnormal and library-only fields
    # all come back to the bit.
    p = make_params3d(nx=2, ny=2, nz=3, noise_amp=0.1 + 0.2)
    p.dt = 1 / 3
    p.zeta_eff = 5e-324
    p = kestrin.ActiveNematicParams3D.from_dict({**p.to_dict(), "floor_override": 1e-300, "kappa_w": 2.5})
    q0 = kestrin.QField3D.zeros(2, 2, 3, 1.0)
    args = (q0, p, 0, 3, str(tmp_path), model == "dry")
    if model == "dry":
        kestrin.run_dry_active_nematic_3d(*args, overwrite=True)
    else:
        kestrin.run_bech_3d(q0, kestrin.ScalarField3D.zeros(2, 2, 3, 1.0), *args[1:], overwrite=True)
    text = (tmp_path / "params.json").read_text()
    doc = json.loads(text)
    assert text == json.dumps(doc, indent=2) + "\n"
    run = "run_dry_active_nematic_3d" if model == "dry" else "run_bech_3d"
    assert list(doc) == ["kestrin_version", "run", "params", "call"]
    assert (doc["kestrin_version"], doc["run"]) == (kestrin.__version__, run)
    assert doc["call"] == {"n_steps": 0, "snap_every": 3, "out_dir": str(tmp_path), "track_defects": model == "dry",
                           "overwrite": True, "start_step": 0, "progress": False, "vtk": False}
    assert doc["params"] == p.to_dict() and list(doc["params"]) == list(p.to_dict())
    back = kestrin.ActiveNematicParams3D.from_dict(doc["params"])
    assert pickle.dumps(back) == pickle.dumps(p)


def test_params_json_is_written_before_the_first_step(tmp_path):
    # A run that blows up still says what made it; a path that is not UTF-8 is written
    # with the replacement character (JSON text is UTF-8).
    p = make_params3d(nx=3, ny=3, nz=3)
    p.dt = 50.0
    out = tmp_path / "caf\udce9"
    out.mkdir()
    with pytest.warns(RuntimeWarning, match="became non-finite"):
        kestrin.run_dry_active_nematic_3d(kestrin.QField3D.random_perturbation(3, 3, 3, 1.0, 0.5, 2), p, 12, 4,
                                          str(out), False)
    doc = json.loads((out / "params.json").read_bytes().decode("utf-8"))
    assert doc["params"]["dt"] == 50.0 and doc["call"]["out_dir"] == str(tmp_path) + "/caf\ufffd"
