"""Runs warn once when their state becomes non-finite, and stop on KeyboardInterrupt."""
import json
import signal
import time
import warnings

import numpy as np
import pytest

import kestrin

N = 16


def params(dt=0.01):
    p = kestrin.ActiveNematicParams.default_test()
    p.nx = p.ny = N
    p.dt = dt
    return p


def q0():
    return kestrin.QField2D.random_perturbation(N, N, 1.0, 0.01, 5)


def phi0():
    return kestrin.ScalarField2D.uniform(N, N, 1.0, 0.1)


RUNS = {
    "dry": lambda q, p, n, s: kestrin.run_dry_active_nematic(q, p, n, s),
    "hydro": lambda q, p, n, s: kestrin.run_active_nematic_hydro(q, p, n, s),
    "bech": lambda q, p, n, s: kestrin.run_bech(q, phi0(), p, n, s),
}


def run_recording(run, *args):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = run(*args)
    return out, [w for w in caught if issubclass(w.category, RuntimeWarning)]


def message(step, t):
    return f"the field became non-finite at step {step} (t = {t}); statistics from there on are not meaningful"


@pytest.mark.parametrize("name", RUNS)
def test_blow_up_warns_once_and_returns_what_it_always_did(name):
    run = RUNS[name]
    (*fields, stats), caught = run_recording(run, q0(), params(dt=50.0), 40, 4)
    assert len(caught) == 1
    w = caught[0]
    step = int(str(w.message).split("step ")[1].split(" ")[0])
    assert str(w.message) == message(step, f"{50.0 * step:g}")
    assert w.filename == __file__  # attributed to the caller's line
    # The warning names the first snapshot whose field is non-finite.
    assert np.isfinite(stats[step // 4 - 1].mean_s) and not np.isfinite(stats[step // 4].mean_s)
    assert not np.isfinite(fields[0].to_numpy()).all()
    # Nothing else changes: the same run with the warning silenced gives the same bits.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        *fields2, stats2 = run(q0(), params(dt=50.0), 40, 4)
    assert fields[0].to_numpy().tobytes() == fields2[0].to_numpy().tobytes()
    assert [repr(s) for s in stats] == [repr(s) for s in stats2]


def nan_vertex():
    a = q0().to_numpy()
    a[7, 1] = np.nan
    return kestrin.QField2D.from_numpy(a, N, N, 1.0)


@pytest.mark.parametrize("name", RUNS)
@pytest.mark.parametrize("n_steps, snap_every, step", [
    (5, 2, 0),   # a NaN vertex from the start: the first snapshot
    (5, 0, 5),   # no snapshots: checked at the end
    (0, 0, 0),   # no step at all: still checked
])
def test_non_finite_input_is_reported_at_the_first_check(name, n_steps, snap_every, step):
    _, caught = run_recording(RUNS[name], nan_vertex(), params(), n_steps, snap_every)
    assert [str(w.message) for w in caught] == [message(step, f"{0.01 * step:g}")]


def test_a_blow_up_between_snapshots_is_reported_at_the_end():
    _, caught = run_recording(RUNS["hydro"], q0(), params(dt=50.0), 13, 100)
    assert [str(w.message) for w in caught] == [message(13, "650")]


@pytest.mark.parametrize("name", RUNS)
def test_finite_runs_do_not_warn(name):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        RUNS[name](q0(), params(), 20, 5)


def test_warning_turned_into_an_error_stops_the_run():
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        with pytest.raises(RuntimeWarning, match="non-finite at step 0 "):
            kestrin.run_dry_active_nematic(nan_vertex(), params(), 10**12, 1)


@pytest.fixture
def alarm():
    """Raises KeyboardInterrupt from a real signal after `delay` seconds, as Ctrl-C does."""
    def interrupt(*_):
        raise KeyboardInterrupt
    old = signal.signal(signal.SIGALRM, interrupt)
    yield lambda delay: signal.setitimer(signal.ITIMER_REAL, delay)
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, old)


@pytest.mark.parametrize("name, q", [("dry", q0), ("hydro", q0), ("bech", q0),
                                     ("dry", lambda: kestrin.QField2D.zeros(1, 0, 1.0))])
def test_keyboard_interrupt_stops_a_long_run(alarm, name, q):
    alarm(0.3)
    t0 = time.perf_counter()
    with pytest.raises(KeyboardInterrupt):
        RUNS[name](q(), params(), 10**15, 0)
    assert time.perf_counter() - t0 < 5.0


# ---- 3D runs: the same rules, snapshots from step snap_every on ----------------------

def params3d():
    p = kestrin.ActiveNematicParams3D.default_test()
    p.nx = p.ny = p.nz = 4
    return p


def q3d(nan=False):
    a = kestrin.QField3D.random_perturbation(4, 4, 4, 1.0, 0.01, 5).q.reshape(-1, 5)
    if nan:
        a[9, 2] = np.nan
    return kestrin.QField3D.from_numpy(a, 4, 4, 4, 1.0)


RUNS3D = {
    "dry3d": lambda q, p, n, s, out: kestrin.run_dry_active_nematic_3d(q, p, n, s, out, False, overwrite=True),
    "bech3d": lambda q, p, n, s, out: kestrin.run_bech_3d(
        q, kestrin.ScalarField3D.uniform(4, 4, 4, 1.0, 0.1), p, n, s, out, False, overwrite=True),
}


@pytest.mark.parametrize("name", RUNS3D)
@pytest.mark.parametrize("n_steps, snap_every, step", [(5, 2, 2), (5, 0, 5), (0, 0, 0)])
def test_3d_non_finite_state_is_reported_at_the_first_check(tmp_path, name, n_steps, snap_every, step):
    p = params3d()
    _, caught = run_recording(RUNS3D[name], q3d(nan=True), p, n_steps, snap_every, str(tmp_path))
    assert [str(w.message) for w in caught] == [message(step, f"{p.dt * step:g}")]
    _, quiet = run_recording(RUNS3D[name], q3d(), p, n_steps, snap_every, str(tmp_path))
    assert quiet == []


@pytest.mark.parametrize("name", RUNS3D)
def test_3d_keyboard_interrupt_stops_a_long_run_and_keeps_its_records(tmp_path, alarm, name):
    alarm(1.0)
    with pytest.raises(KeyboardInterrupt):
        RUNS3D[name](q3d(), params3d(), 10**15, 10, str(tmp_path))
    records = json.loads((tmp_path / "stats.json").read_text())
    assert len(records) >= 1 and records[0]["time"] == pytest.approx(10 * params3d().dt)
