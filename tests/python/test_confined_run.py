"""ConfinedRun: construction and its refusals, stepping, reproducibility, the run-away
diagnostics and what follows them, threads, interrupts and the reads."""
import copy
import hashlib
import os
import pickle
import re
import signal
import subprocess
import sys
import threading
import time
import warnings

import numpy as np
import pytest

import kestrin
from kestrin import ConfinedRun, PlaneCurve, confined_mesh
from sigint import interrupt_latency

RUN_AWAY = re.compile(
    r"^the run went unstable at step (\d+) \(t = (\S+)\): "
    r"(?:the implicit Frank solve failed \(dt is too large for it to be solved\); )?"
    r"S reached (\S+) against an equilibrium s0 of 1\.4142, "
    r"worst dQ (\S+)\. The worst vertex is (\d+) at \((\S+), (\S+)\), local h (\S+), (on|off) the wall; "
    r"(\d+) of (\d+) vertices are above 2 s0\. Reduce dt, or raise h_min when meshing\.$")

MESH_SCRIPT = """
import kestrin
mesh = kestrin.confined_mesh(kestrin.PlaneCurve.epitrochoid(2.0, d=0.8, r=8.0), h_bulk=1.0, h_min=0.3,
                             smooth_passes=2)
"""
exec(MESH_SCRIPT)  # defines `mesh`, the same in this process and in the child processes


@pytest.fixture(scope="module")
def small():
    return mesh


def make(wall="noslip", **kw):
    kw.setdefault("active_length", 4.0)
    kw.setdefault("coherence_length", 1.0)
    kw.setdefault("resolution", 1)
    return ConfinedRun(mesh, wall=wall, **kw)


def digest(run):
    return hashlib.sha256(run.q.tobytes() + run.velocity.tobytes()).hexdigest()


# ---- construction ---------------------------------------------------------------------

BAD = [
    (dict(mesh=PlaneCurve.epitrochoid(1.0)), TypeError, "argument 'mesh': expected ConfinedMesh, got PlaneCurve"),
    (dict(active_length=0.0, coherence_length=0.0), ValueError, "active_length must be positive"),
    (dict(active_length=float("inf")), ValueError, "active_length must be positive"),
    (dict(coherence_length=float("nan"), resolution=0), ValueError, "coherence_length must be positive"),
    (dict(resolution=0, picard=0), ValueError, "resolution must be positive"),
    (dict(picard=0, wall="x"), ValueError, "picard must be at least 1"),
    (dict(wall="Side\"ways\n", dt=0.0), ValueError, 'wall must be "noslip" or "freeslip", got "side\\"ways\\n"'),
    (dict(dt=0.0, q_anchor=float("nan")), ValueError, "dt must be positive and finite"),
    (dict(dt=float("inf")), ValueError, "dt must be positive and finite"),
    (dict(q_anchor=float("nan"), cg_tol=0.0), ValueError, "q_anchor must be finite"),
    (dict(cg_tol=float("nan")), ValueError, "cg_tol must be positive and finite"),
    (dict(stokes_tol=0.0), ValueError, "stokes_tol must be positive and finite"),
    (dict(resolution=-1), OverflowError, "argument 'resolution'"),
    (dict(dt="1e-4"), TypeError, "argument 'dt'"),
    (dict(wall=1), TypeError, "argument 'wall'"),
]


@pytest.mark.parametrize("kw, exc, message", BAD, ids=[m for _, _, m in BAD])
def test_constructor_refuses_in_order(kw, exc, message):
    args = dict(mesh=mesh, active_length=4.0, coherence_length=1.0, resolution=1)
    args.update(kw)
    with pytest.raises(exc) as info:
        ConfinedRun(**args)
    assert str(info.value).startswith(message)


def test_constructor_defaults_and_reads():
    run = make(wall="NoSlip", dt=None)
    assert run.wall == "noslip" and run.dt == 1e-4 and run.n_steps == 0 and run.time == 0.0
    n = mesh.n_vertices
    assert run.q.shape == (n, 2) and run.velocity.shape == (n, 2)
    assert run.local_element_size.shape == (n,) and run.wall_vertices >= mesh.n_boundary
    assert run.elastic_mask_vertices >= mesh.n_boundary
    assert make(elastic_mask=False).elastic_mask_vertices == 0
    # a = -c, so every random director has S = sqrt(Tr Q^2) = 1
    np.testing.assert_allclose(run.order_parameter, 1.0, rtol=0, atol=1e-14)
    th = run.director_angle
    assert np.all(th >= -np.pi / 2) and np.all(th < np.pi / 2)
    assert repr(run) == f"ConfinedRun(vertices={n}, wall=noslip, dt=1.00e-4, step=0, t=0.0000)"
    p = run.params()
    assert list(p) == ["k_frank", "a_landau", "c_landau", "gamma", "lambda", "zeta", "eta", "rho", "dt", "s0",
                       "coherence_length", "q_anchor"]
    assert p["zeta"] == 16384.0 / 16 and p["a_landau"] == -16384.0 and p["s0"] == np.sqrt(2.0)
    assert p["coherence_length"] == 1.0 and p["eta"] == 404.7715405015526
    assert run.diffusive_dt_limit == pytest.approx(100.0 * run.local_element_size.min() ** 2 / (4 * 16384.0))
    m = run.mesh
    assert isinstance(m, kestrin.ConfinedMesh) and m is not mesh
    np.testing.assert_array_equal(m.vertices, mesh.vertices)


@pytest.mark.parametrize("q_anchor", [1.0, -0.5, 2.5, 0.0])
def test_wall_rows_are_the_mesh_anchoring_bit_for_bit(q_anchor):
    # The run pins its wall and the mesh reports the anchoring through one formula.
    run = make(q_anchor=q_anchor, seed=1)
    s0 = run.params()["s0"]
    rows = run.q[mesh.boundary_vertices]
    assert rows.tobytes() == mesh.anchoring_q(q_anchor, s0).tobytes()
    # Q = s0 (m m^T - I/2) for the reported director m
    m = mesh.anchoring_director(q_anchor)
    np.testing.assert_allclose(rows, s0 * np.c_[m[:, 0] ** 2 - 0.5, m[:, 0] * m[:, 1]], rtol=0, atol=1e-15)


# ---- stepping -------------------------------------------------------------------------

@pytest.mark.parametrize("wall", ["noslip", "freeslip"])
def test_step_advances_keeps_anchoring_and_zero_wall_velocity(wall):
    run = make(wall, seed=3)
    anchored = run.q[mesh.boundary_vertices]
    run.step(0)
    with pytest.raises(OverflowError, match="^argument 'n'"):
        run.step(-1)
    assert run.n_steps == 0
    run.step(3)
    assert run.n_steps == 3 and run.time == 3 * run.dt
    np.testing.assert_array_equal(run.q[mesh.boundary_vertices], anchored)
    u = run.velocity
    assert np.all(u[mesh.boundary_vertices] == 0.0) and np.abs(u).max() > 0.0
    s = run.stats()
    assert list(s) == ["step", "time", "n_plus", "n_minus", "charge", "s_median", "speed_max", "worst_dq",
                       "courant", "cg_iterations", "stokes_iterations"]
    ints = {"step", "n_plus", "n_minus", "cg_iterations", "stokes_iterations"}
    assert all(type(v) is (int if k in ints else float) for k, v in s.items())
    assert s["step"] == 3 and s["cg_iterations"] > 0 and s["stokes_iterations"] > 0
    assert s["speed_max"] == pytest.approx(np.sqrt((u ** 2).sum(axis=1)).max(), rel=1e-15)
    assert s["s_median"] == np.sort(run.order_parameter)[mesh.n_vertices // 2]
    for x, y, c in run.defects():
        assert c in (-1, 1) and np.isfinite(x) and np.isfinite(y)
    assert len(run.defects(merge=0.0)) >= len(run.defects())
    assert np.isfinite(run.free_energy())


def test_seed_reproduces_and_reset_equals_a_new_run():
    a, b = make(seed=5), make(seed=5)
    a.step(4)
    b.step(4)
    assert digest(a) == digest(b)
    c = make(seed=9)
    c.step(3)
    c.reset(5)  # the Stokes warm starts of the old run must not leak into the new one
    assert c.n_steps == 0 and c.time == 0.0
    c.step(4)
    assert digest(c) == digest(a)


def test_same_bits_in_other_processes_and_thread_counts():
    run = make(seed=11)
    run.step(3)
    script = MESH_SCRIPT + """
import hashlib
run = kestrin.ConfinedRun(mesh, 4.0, 1.0, 1, seed=11)
run.step(3)
print(hashlib.sha256(run.q.tobytes() + run.velocity.tobytes()).hexdigest())
"""
    for threads in ("1", "2"):
        env = dict(os.environ, OMP_NUM_THREADS=threads)
        out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=300)
        assert out.returncode == 0, out.stderr
        assert out.stdout.strip() == digest(run)


def test_velocity_on_demand_and_relax():
    run = make(seed=2)
    u0 = run.velocity  # solved from the initial Q and stored
    assert np.array_equal(run.velocity, u0)
    steps, change = run.relax(3)
    assert steps == 3 and change > 0 and run.n_steps == 0 and run.time == 0.0
    assert not np.array_equal(run.velocity, u0)  # discarded by relax, solved again
    assert run.relax(0) == (0, float("inf"))
    e0 = run.free_energy()
    assert run.relax(50, tol=1.0)[0] == 1  # the first change is already below tol
    assert run.free_energy() < e0


def test_set_q_replaces_reanchors_and_refuses_bad_input():
    run = make()
    n = mesh.n_vertices
    before = run.q.copy()
    for bad, exc, message in [
        (np.zeros((n, 3)), ValueError, f"expected shape ({n}, 2), got ({n}, 3)"),
        (np.zeros((n + 1, 2)), ValueError, f"expected shape ({n}, 2), got ({n + 1}, 2)"),
        (np.zeros(2 * n), ValueError, f"expected shape ({n}, 2), got a 1-D array"),
        (np.full((n, 2), np.nan), ValueError, "q must be finite"),
        ("q", TypeError, "argument 'q'"),
    ]:
        with pytest.raises(exc) as info:
            run.set_q(bad)
        assert str(info.value).startswith(message)
        assert np.array_equal(run.q, before)
    run.set_q(np.full((n, 2), 0.25).tolist())
    q = run.q
    np.testing.assert_array_equal(q[mesh.boundary_vertices], before[mesh.boundary_vertices])
    assert np.all(np.delete(q, mesh.boundary_vertices, axis=0) == 0.25)
    # A director along y (Qxx < 0, Qxy = +0) reads -pi/2, inside the documented [-pi/2, pi/2).
    run.set_q(np.tile([-0.5, 0.0], (n, 1)))
    assert np.all(np.delete(run.director_angle, mesh.boundary_vertices) == -np.pi / 2)


# ---- run-away --------------------------------------------------------------------------

@pytest.mark.parametrize("call", ["step", "relax"])
def test_run_away_is_reported_kept_then_refused(call):
    run = make(dt=1e308)
    n = mesh.n_vertices
    run.set_q(np.full((n, 2), 0.1))  # the explicit update overflows at once
    with pytest.warns(RuntimeWarning, match="non-finite"), pytest.raises(RuntimeError) as info:
        run.step(5) if call == "step" else run.relax(5)
    m = RUN_AWAY.match(str(info.value))
    assert m, str(info.value)
    step = 1 if call == "step" else 0
    assert int(m.group(1)) == step and run.n_steps == step
    assert m.group(3) == "inf" and int(m.group(11)) == n and int(m.group(10)) > 0
    worst = int(m.group(5))
    assert m.group(9) == ("on" if worst in set(mesh.boundary_vertices.tolist()) else "off")
    state = run.q.copy()  # the failed state stays for inspection; reads still work
    run.stats()
    refusal = f"the run went unstable at step {step}; call reset or set_q before stepping again"
    for again in (lambda: run.step(1), lambda: run.relax(1)):
        with pytest.raises(RuntimeError, match=re.escape(refusal)):
            again()
    assert run.n_steps == step and np.array_equal(run.q, state, equal_nan=True)
    run.reset(1)
    run.step(0)
    run.set_q(np.full((n, 2), 0.1))
    with pytest.warns(RuntimeWarning), pytest.raises(RuntimeError, match="^the run went unstable at step 1 "):
        run.step(1)


# A dt so large that the implicit Frank solve cannot be carried out (p.Ap
# underflows at 1e300, K dt / gamma overflows at 1e305) leaves a finite field
# that barely moves, or not at all: a run-away at the first step, with its
# cause, and no warning (nothing is non-finite).
@pytest.mark.parametrize("dt", [1e300, 1e305])
@pytest.mark.parametrize("call", ["step", "relax"])
def test_absurd_dt_is_a_run_away_at_once(dt, call):
    run = make(dt=dt)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeError) as info:
            run.step(20) if call == "step" else run.relax(20)
    text = str(info.value)
    m = RUN_AWAY.match(text)
    step = 1 if call == "step" else 0
    assert m and int(m.group(1)) == step and run.n_steps == step, text
    assert "): the implicit Frank solve failed (dt is too large for it to be solved); S reached " in text
    with pytest.raises(RuntimeError, match=f"^the run went unstable at step {step}; call reset or set_q"):
        run.step(1)


def test_run_away_from_a_large_order_names_the_vertex():
    run = make()
    n = mesh.n_vertices
    q = np.full((n, 2), 0.1)
    interior = np.setdiff1d(np.arange(n), mesh.boundary_vertices)
    q[interior[len(interior) // 2]] = 1e6  # S far above 100 s0, finite
    run.set_q(q)
    with pytest.raises(RuntimeError) as info:
        run.step(1)
    m = RUN_AWAY.match(str(info.value))
    assert m and m.group(9) == "off" and float(m.group(3)) > 100 * np.sqrt(2)


# ---- threads and interrupts ---------------------------------------------------------------

def test_other_threads_run_during_a_step():
    run = make()
    count = [0]
    ready, stop = threading.Event(), threading.Event()

    def spin():
        ready.set()
        while not stop.is_set():
            count[0] += 1

    t = threading.Thread(target=spin)
    t.start()
    try:
        ready.wait()
        before = count[0]
        run.step(100)
        progressed = count[0] - before
    finally:
        stop.set()
        t.join()
    assert progressed > 100


FOREIGN = ("ConfinedRun is used from a thread other than the one that created it; step and read it on that thread, "
           "or give this one its own copy (copy.deepcopy(run) or a pickle)")


def test_other_threads_are_refused_its_use_but_may_copy_it():
    run = make(seed=6)
    run.step(1)
    refused, theirs = [], {}

    def other():
        for use in (lambda: run.step(1), lambda: run.stats(), lambda: run.q, lambda: run.velocity, lambda: repr(run)):
            try:
                use()
            except RuntimeError as e:
                refused.append(str(e))
        mine = copy.deepcopy(run)  # owned by this thread, which copied it
        mine.step(2)
        theirs["digest"] = digest(mine)
        theirs["unpickled"] = pickle.loads(pickle.dumps(run, protocol=5))  # owned by its first user
        theirs["copy"] = mine  # let go of on the main thread: destroyed there, quietly

    reports = []
    old = sys.unraisablehook
    sys.unraisablehook = reports.append
    try:
        t = threading.Thread(target=other)
        t.start()
        t.join()
        assert refused == [FOREIGN] * 5
        assert run.n_steps == 1
        back = theirs.pop("unpickled")
        back.step(2)
        run.step(2)
        assert digest(back) == digest(run) == theirs["digest"]
        with pytest.raises(RuntimeError, match="other than the one that created it"):
            theirs["copy"].q
        theirs.clear()
    finally:
        sys.unraisablehook = old
    assert reports == []


@pytest.mark.skipif(threading.current_thread() is not threading.main_thread(), reason="signals go to the main thread")
def test_pickling_is_refused_while_the_run_steps():
    run = make()
    main = threading.get_ident()
    seen = []

    def other():
        try:
            deadline = time.monotonic() + 60
            while not seen and time.monotonic() < deadline:
                try:
                    pickle.dumps(run)  # works until the step starts
                    time.sleep(0.01)
                except RuntimeError as e:
                    seen.append(str(e))
        finally:
            signal.pthread_kill(main, signal.SIGINT)  # ends the step whatever happened here

    t = threading.Thread(target=other)
    t.start()
    with pytest.raises(KeyboardInterrupt):
        run.step(10**9)
    t.join()
    assert seen == ["ConfinedRun is in use by another thread"]
    assert pickle.loads(pickle.dumps(run)).n_steps == run.n_steps > 0


POOLS = MESH_SCRIPT + """
import copy, hashlib, multiprocessing, sys
from concurrent.futures import ProcessPoolExecutor

def continue_run(run):
    run.step(3)
    return run

def run_on(mesh):
    run = kestrin.ConfinedRun(mesh, 4.0, 1.0, 1, seed=5)
    run.step(3)
    return run.q

def digest(q):
    return hashlib.sha256(q.tobytes()).hexdigest()

if __name__ == "__main__":
    reports = []
    sys.unraisablehook = reports.append
    run = kestrin.ConfinedRun(mesh, 4.0, 1.0, 1, seed=5)
    run.step(2)
    with ProcessPoolExecutor(2) as ex:
        print(ex.submit(repr, run).result())
        print(digest(ex.submit(continue_run, copy.deepcopy(run)).result().q))
        print(digest(ex.submit(run_on, mesh).result()))
    with multiprocessing.Pool(2) as pool:
        print(digest(pool.map(continue_run, [run])[0].q))
        print(digest(pool.apply_async(continue_run, (copy.deepcopy(run),)).get().q))
        print(digest(pool.map(run_on, [mesh])[0]))
    print(run.n_steps, len(reports))
"""


def test_runs_and_meshes_travel_to_process_pools_and_back(tmp_path):
    # Pools pickle on threads of their own and unpickle results on another; the run
    # continues bit for bit in the worker, and the one sent back serves this thread.
    run = make(seed=5)
    run.step(2)
    expected_repr = repr(run)
    run.step(3)
    continued = hashlib.sha256(run.q.tobytes()).hexdigest()
    fresh = make(seed=5)
    fresh.step(3)
    from_mesh = hashlib.sha256(fresh.q.tobytes()).hexdigest()
    script = tmp_path / "pools.py"
    script.write_text(POOLS)
    out = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == [expected_repr, continued, from_mesh, continued, continued, from_mesh, "2 0"]


@pytest.mark.skipif(threading.current_thread() is not threading.main_thread(), reason="signals go to the main thread")
def test_keyboard_interrupt_stops_after_a_whole_step():
    run = make()
    main = threading.get_ident()
    timer = threading.Timer(0.5, lambda: signal.pthread_kill(main, signal.SIGINT))
    t0 = time.monotonic()
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        run.step(10**9)
    assert time.monotonic() - t0 < 5.0
    done = run.n_steps
    assert 0 < done < 10**9 and run.time == done * run.dt
    run.step(1)  # still usable
    assert run.n_steps == done + 1


def test_sigint_stops_a_long_step_at_once():
    # 2^40 Picard iterations in one step: the interrupt comes from inside it.
    setup = MESH_SCRIPT + "run = kestrin.ConfinedRun(mesh, 8.0, 1.0, 1, picard=2**40)"
    assert interrupt_latency(setup, "run.step()") < 2.0


# ---- degenerate meshes (only the reconstructor makes them) --------------------------------

DEGENERATE = r"""
import struct, kestrin
def words(*v): return b"".join(int(x).to_bytes(8, "little") for x in v)
def f(x): return struct.unpack("<Q", struct.pack("<d", x))[0]
def mesh(points, triangles, nb):
    head = words(0, f(1.0), f(0.5), f(1.0), len(points))
    head += words(*[f(c) for p in points for c in p]) + words(len(triangles)) + words(*[i for t in triangles for i in t])
    head += words(nb) + words(*[f(0.0)] * nb) + words(*[f(1.0), f(0.0)] * nb) + words(*[f(0.0)] * 7)
    return kestrin.__reconstruct__(kestrin.ConfinedMesh, head, ())
cases = {"empty": mesh([], [], 0), "one vertex": mesh([(0.0, 0.0)], [], 1),
         "one triangle": mesh([(0, 0), (1, 0), (0, 1)], [(0, 1, 2)], 3),
         "loose vertex": mesh([(0, 0), (1, 0), (0, 1), (0.3, 0.3)], [(0, 1, 2)], 3),
         "flat triangle": mesh([(0, 0), (1, 0), (2, 0)], [(0, 1, 2)], 3)}
for name, m in cases.items():
    for wall in ("noslip", "freeslip"):
        try:
            run = kestrin.ConfinedRun(m, 4.0, 1.0, 1, wall=wall)
            run.step(2); run.relax(2); run.stats(); run.defects(); run.velocity; run.free_energy(); repr(run)
            print(name, wall, "ran")
        except (ValueError, RuntimeError) as e:
            print(name, wall, type(e).__name__, e)
"""


def test_degenerate_meshes_never_crash():
    out = subprocess.run([sys.executable, "-c", DEGENERATE], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    assert len(out.stdout.splitlines()) == 10, out.stdout


def test_a_copy_continues_bit_for_bit():
    run = make(seed=4)
    run.step(2)
    twins = [copy.deepcopy(run), pickle.loads(pickle.dumps(run, protocol=5))]
    run.step(3)
    for t in twins:
        t.step(3)
        assert digest(t) == digest(run)


def test_example_quick_saves_its_pictures(tmp_path):
    script = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "confined.py")
    out = subprocess.run([sys.executable, script, "--quick", "--out", str(tmp_path)], capture_output=True, text=True,
                         timeout=600)
    assert out.returncode == 0, out.stderr
    for name in ("confined_director.png", "confined_flow.png", "confined_stats.png"):
        assert (tmp_path / name).stat().st_size > 10000


@pytest.mark.parametrize("method, args", [("step", (3,)), ("relax", (3, 0.0))])
def test_progress_shows_a_bar_and_leaves_the_state_alone(capfd, method, args):
    pytest.importorskip("tqdm")
    plain, shown = make(), make()
    getattr(plain, method)(*args)
    getattr(shown, method)(*args, progress=True)
    assert digest(plain) == digest(shown)
    err = capfd.readouterr().err
    assert f"ConfinedRun.{method}" in err and "3/3" in err


def test_progress_without_tqdm_is_an_import_error_before_stepping(monkeypatch):
    run = make()
    before = digest(run)
    monkeypatch.setitem(sys.modules, "tqdm", None)
    with pytest.raises(ImportError, match="tqdm package is not installed"):
        run.step(2, progress=True)
    assert digest(run) == before and run.stats()["step"] == 0
