"""Fields along a run (on_snapshot), exact continuation (start_step, seed) and progress bars."""
import json
import os
import sys

import numpy as np
import pytest

import kestrin
from conftest import make_params3d

N = 12


def params2d():
    p = kestrin.ActiveNematicParams.default_test()
    p.nx = p.ny = N
    p.noise_amp = 0.05
    return p


def params3d():
    return make_params3d(nx=4, ny=3, nz=5, noise_amp=0.05, dt=0.005)


def fields_of(out):
    """The arrays of a run's returned fields (all but the records)."""
    return [f.to_numpy() if hasattr(f, "to_numpy") else (f.q if hasattr(f, "q") else f.phi) for f in out[:-1]]


def records(stats):
    return [repr(s) for s in stats]


# Each run as f(state, n_steps, out_dir, **keywords) -> (fields..., records); the state
# is the tuple of fields a run starts from, which a continuation takes from the last run.
Q2 = kestrin.QField2D.random_perturbation(N, N, 1.0, 0.05, 5)
PHI2 = kestrin.ScalarField2D.uniform(N, N, 1.0, 0.1)
Q3 = kestrin.QField3D.random_perturbation(4, 3, 5, 1.0, 0.2, 3)
PHI3 = kestrin.ScalarField3D.uniform(4, 3, 5, 1.0, 0.1)
RUNS = {
    "dry": ((Q2,), lambda s, n, d, **kw: kestrin.run_dry_active_nematic(*s, params2d(), n, 3, **kw)),
    "hydro": ((Q2,), lambda s, n, d, **kw: kestrin.run_active_nematic_hydro(*s, params2d(), n, 3, **kw)),
    "bech": ((Q2, PHI2), lambda s, n, d, **kw: kestrin.run_bech(*s, params2d(), n, 3, **kw)),
    "dry3d": ((Q3,), lambda s, n, d, **kw: kestrin.run_dry_active_nematic_3d(*s, params3d(), n, 3, str(d), True, **kw)),
    "bech3d": ((Q3, PHI3), lambda s, n, d, **kw: kestrin.run_bech_3d(*s, params3d(), n, 3, str(d), True, **kw)),
}
SEED = {"dry": {"seed": 11}, "hydro": {"seed": 11}, "bech": {"seed": 11}, "dry3d": {}, "bech3d": {}}


def dirs(tmp_path, *names):
    out = []
    for n in names:
        (tmp_path / n).mkdir()
        out.append(tmp_path / n)
    return out


def same_records(a, b, exact):
    if exact:
        assert records(a) == records(b)
    else:
        assert len(a) == len(b)
        for x, y in zip(a, b):
            assert [getattr(x, f) for f in ("time", "mean_s", "biaxiality_p")] == \
                [getattr(y, f) for f in ("time", "mean_s", "biaxiality_p")]
            assert x.mean_phi == pytest.approx(y.mean_phi, rel=1e-12, abs=1e-15)


# n1 = 4 is off the cadence of 3 and n1 = 6 on it: the whole run records step 6 once, in
# the first part, and the continuation never records the state it starts from. The 3D
# BECH step carries phi's spectrum from step to step (equal to phi's transform up to
# rounding), which a continuation can only make afresh: there Q and the flow, which phi
# does not act on, continue bit for bit and phi to rounding.
@pytest.mark.parametrize("n1", [4, 6])
@pytest.mark.parametrize("name", RUNS)
def test_a_continued_run_is_the_whole_run_bit_for_bit(tmp_path, name, n1):
    exact = name != "bech3d"
    state, run = RUNS[name]
    whole_dir, first_dir, rest_dir = dirs(tmp_path, "whole", "first", "rest")
    whole = run(state, 10, whole_dir, **SEED[name])
    first = run(state, n1, first_dir, **SEED[name])
    rest = run(tuple(first[:-1]), 10 - n1, rest_dir, start_step=n1, **SEED[name])
    for i, (a, b) in enumerate(zip(fields_of(whole), fields_of(rest))):
        if exact or i == 0:
            np.testing.assert_array_equal(a, b)
        else:
            np.testing.assert_allclose(a, b, rtol=1e-13, atol=1e-15)
    same_records(whole[-1], first[-1] + rest[-1], exact)
    assert [s.time for s in rest[-1]] == [k * (0.005 if "3d" in name else 0.01) for k in range(3 * (n1 // 3 + 1), 10, 3)]
    if "3d" in name:
        # The files go on from start_step: the two parts wrote the whole run's snapshots.
        # stats.json and params.json (which names the call) are per call.
        per_call = ("stats.json", "params.json")
        parts = {f: d for d in (first_dir, rest_dir) for f in os.listdir(d) if f not in per_call}
        assert sorted(parts) == sorted(f for f in os.listdir(whole_dir) if f not in per_call)
        assert min(int(f[-10:-4]) for f in os.listdir(rest_dir) if f.endswith(".npy")) == 3 * (n1 // 3 + 1)
        for f, d in parts.items():
            if exact or not f.startswith("phi_"):
                assert (whole_dir / f).read_bytes() == (d / f).read_bytes(), f
            else:
                np.testing.assert_allclose(np.load(whole_dir / f), np.load(d / f), rtol=1e-13, atol=1e-15)


@pytest.mark.parametrize("name", ["dry", "hydro", "bech"])
def test_the_seed_keys_the_noise(name):
    state, run = RUNS[name]
    base = fields_of(run(state, 6, None))[0]
    a, b, c = (fields_of(run(state, 6, None, seed=s))[0] for s in (1, 1, 2))
    np.testing.assert_array_equal(a, b)
    assert not np.array_equal(a, c) and not np.array_equal(a, base)
    # No seed is the run as it always was: seed=None changes nothing.
    np.testing.assert_array_equal(fields_of(run(state, 6, None, seed=None))[0], base)


@pytest.mark.parametrize("name", ["dry", "hydro", "bech"])
def test_continuing_a_noisy_2d_run_without_a_seed_is_refused(name):
    state, run = RUNS[name]
    with pytest.raises(ValueError, match="start_step continues a run with noise only when both runs pass the same seed"):
        run(state, 2, None, start_step=4)
    p = params2d()
    p.noise_amp = 0.0  # without noise there is nothing to key
    kestrin.run_dry_active_nematic(Q2, p, 2, 1, start_step=4)


@pytest.mark.parametrize("name", RUNS)
def test_on_snapshot_sees_each_record_with_a_copy_of_its_fields(tmp_path, name):
    state, run = RUNS[name]
    seen = []
    out = run(state, 9, tmp_path, on_snapshot=lambda *args: seen.append(args), **SEED[name])
    assert [records([a[0]]) for a in seen] == [records([s]) for s in out[-1]]
    assert {len(a) for a in seen} == {1 + len(state)}
    # The last snapshot (step 9) is the returned state; the objects are copies, not views
    # of the running state, so the first still holds its own step.
    for got, want in zip(fields_of(seen[-1][1:] + (None,)), fields_of(out)):
        np.testing.assert_array_equal(got, want)
    assert not np.array_equal(fields_of(seen[0][1:] + (None,))[0], fields_of(out)[0])
    if "3d" in name:
        np.testing.assert_array_equal(np.load(tmp_path / "q_000003.npy"), fields_of(seen[0][1:] + (None,))[0])


@pytest.mark.parametrize("name", RUNS)
def test_an_exception_in_on_snapshot_stops_the_run_and_propagates(tmp_path, name):
    state, run = RUNS[name]
    calls = []

    def stop_at_second(rec, *fields):
        calls.append(rec.time)
        if len(calls) == 2:
            raise KeyError("enough")

    with pytest.raises(KeyError, match="enough"):
        run(state, 30, tmp_path, on_snapshot=stop_at_second, **SEED[name])
    assert len(calls) == 2
    if "3d" in name:
        # The files of the snapshots taken stay, and stats.json holds their records.
        assert sorted(f for f in os.listdir(tmp_path) if f.startswith("q_")) == ["q_000003.npy", "q_000006.npy"]
        assert len(json.loads((tmp_path / "stats.json").read_text())) == 2


def test_a_callback_that_changes_the_record_does_not_change_the_run(tmp_path):
    # The run reads its own copy: a grid changed mid-run must not reach the file headers.
    p = params3d()
    plain_dir, told_dir = dirs(tmp_path, "plain", "told")
    plain = kestrin.run_dry_active_nematic_3d(Q3, p, 6, 3, str(plain_dir), False)

    def meddle(rec, q):
        p.nx, p.dt, p.noise_amp = 2, 1.0, 0.0

    told = kestrin.run_dry_active_nematic_3d(Q3, p, 6, 3, str(told_dir), False, on_snapshot=meddle)
    np.testing.assert_array_equal(told[0].q, plain[0].q)
    assert np.load(told_dir / "q_000006.npy").shape == (4, 3, 5, 5)


@pytest.mark.parametrize("bad, kind", [({"on_snapshot": 3}, TypeError), ({"seed": -1}, OverflowError),
                                       ({"start_step": 1.5}, TypeError), ({"progress": 1}, TypeError)])
def test_the_new_keywords_are_checked_before_any_work(tmp_path, bad, kind):
    with pytest.raises(kind, match=f"argument '{next(iter(bad))}'"):
        kestrin.run_dry_active_nematic(Q2, params2d(), 2, 1, **bad)


@pytest.mark.parametrize("name", RUNS)
def test_progress_shows_a_bar_and_leaves_the_results_alone(tmp_path, capfd, name):
    pytest.importorskip("tqdm")
    state, run = RUNS[name]
    plain_dir, bar_dir = dirs(tmp_path, "plain", "bar")
    plain = run(state, 7, plain_dir, **SEED[name])
    shown = run(state, 7, bar_dir, progress=True, **SEED[name])
    for a, b in zip(fields_of(plain), fields_of(shown)):
        np.testing.assert_array_equal(a, b)
    err = capfd.readouterr().err
    assert "7/7" in err and "step" in err


def test_progress_without_tqdm_is_an_import_error_before_any_work(monkeypatch):
    monkeypatch.setitem(sys.modules, "tqdm", None)
    called = []
    with pytest.raises(ImportError, match=r"progress=True .* tqdm package is not installed \(pip install tqdm"):
        kestrin.run_dry_active_nematic(Q2, params2d(), 2, 1, progress=True, on_snapshot=lambda *a: called.append(a))
    assert called == []
