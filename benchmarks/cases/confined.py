"""Confined run step on the nephroid epitrochoid(2.0, d=0.85, r=60), sizes in vertices.

kestrin: one `ConfinedRun.step()` with the no-slip wall (active length 8,
coherence length 1, dt 1e-4), the run going on from call to call. The check:
two runs of one seed agree bit for bit after three steps, for both walls.
numpy column: the sparse linear algebra of the same step done by SciPy's
direct solver with every factor computed once in setup (`splu` of the pinned
stiffness for the vorticity and stream solves, `splu` of M + (K dt / gamma)
K_stiff for the two implicit Q components): four triangular solve pairs,
without the stress, the fits or the clamp, so it is a floor for a
direct-solver step rather than an equal implementation. Notes: ms per step
per 1000 vertices for both walls, the constructor times, and the split of a
step into Poisson solves (with their iterations), clamp, Landau-de Gennes and
the rest from the C++ timer benchmarks/cpp/confined_timing when it is built
next to the module.
"""
import pathlib
import subprocess
import time

import numpy as np

import kestrin
from cases.mesh import CURVE, H_BULK, dec_laplacian

SIZES = [3500, 7800, 12100]
RUN = dict(active_length=8.0, coherence_length=1.0, resolution=1, seed=1)


def timed(fn):
    t0 = time.perf_counter()
    out = fn()
    return out, time.perf_counter() - t0


def setup(n):
    h = H_BULK.get(n, 1.03 * (7800 / n) ** 0.5)
    mesh = kestrin.confined_mesh(CURVE, h_bulk=h)
    runs, build = {}, {}
    for wall in ("noslip", "freeslip"):
        runs[wall], build[wall] = timed(lambda: kestrin.ConfinedRun(mesh, wall=wall, **RUN))
    ctx = dict(n=n, h=h, mesh=mesh, runs=runs, build=build)
    ctx.update(scipy_factors(mesh, runs["noslip"]))
    return ctx


def scipy_factors(mesh, run):
    import scipy.sparse as sp
    from scipy.sparse.linalg import splu
    v = np.ascontiguousarray(mesh.vertices, dtype=np.float64)
    tri = np.ascontiguousarray(mesh.triangles, dtype=np.int64)
    lap = dec_laplacian(v, tri)
    mass = np.bincount(tri.ravel(), weights=np.repeat(0.5 * np.abs(np.cross(v[tri[:, 1]] - v[tri[:, 0]],
                                                                              v[tri[:, 2]] - v[tri[:, 0]])) / 3.0, 3),
                       minlength=len(v))
    stiff = sp.diags(mass) @ lap
    free = np.setdiff1d(np.arange(len(v)), mesh.boundary_vertices)
    block = stiff[free][:, free].tocsc()
    p = run.params()
    c = p["k_frank"] * run.dt / p["gamma"]
    implicit = (sp.diags(mass) + c * stiff)[free][:, free].tocsc()
    rng = np.random.default_rng(0)
    return dict(free=free, poisson=splu(block), implicit=splu(implicit), rhs=rng.normal(size=len(free)))


def check(ctx):
    mesh = ctx["mesh"]
    for wall in ("noslip", "freeslip"):
        a, b = (kestrin.ConfinedRun(mesh, wall=wall, **RUN) for _ in range(2))
        a.step(3)
        b.step(3)
        if a.q.tobytes() != b.q.tobytes() or a.velocity.tobytes() != b.velocity.tobytes():
            return False, f"two {wall} runs of one seed differ after 3 steps"
    return True, f"{mesh.n_vertices} vertices, two runs of one seed bit-identical for both walls"


def run_kestrin(ctx):
    ctx["runs"]["noslip"].step(1)


def run_numpy(ctx):
    r = ctx["rhs"]
    omega = ctx["poisson"].solve(r)
    ctx["poisson"].solve(omega)
    ctx["implicit"].solve(r)
    ctx["implicit"].solve(r)


def per_step(run, steps=10):
    t0 = time.perf_counter()
    run.step(steps)
    return (time.perf_counter() - t0) / steps


def notes(ctx, tk, tn):
    n = ctx["mesh"].n_vertices
    parts = []
    for wall, run in ctx["runs"].items():
        t = per_step(run)
        parts.append(f"{wall} {t * 1e3:.1f} ms/step = {t * 1e6 / n:.2f} ms per 1000 vertices, "
                     f"built in {ctx['build'][wall]:.2f} s, Stokes its {run.stats()['stokes_iterations']}")
    text = "; ".join(parts)
    # Beside the module's build tree, else in the Release tree `./dev.sh bench` builds.
    timer = pathlib.Path(kestrin.__file__).resolve().parents[2] / "benchmarks" / "cpp" / "confined_timing"
    if not timer.exists():
        timer = pathlib.Path(__file__).resolve().parents[2] / "build" / "rel" / "benchmarks" / "cpp" / "confined_timing"
    if not timer.exists():
        return text + f"; split skipped: no {timer}"
    out = subprocess.run([str(timer), repr(ctx["h"])], capture_output=True, text=True).stdout.strip()
    return text + "; split: " + out
