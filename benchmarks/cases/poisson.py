"""Pinned Poisson solve on the epitrochoid(2.0, d=0.85, r=60) meshes, sizes in vertices.

The C++ timer benchmarks/cpp/poisson_timing meshes the curve (same h_bulk as
the mesh case, default smoothing), pins the wall, and times
PoissonSolver::with_dirichlet (stiffness, Jacobi, IC(0), shifted sparse
Cholesky) and a cold solve of Laplacian(x) = f, f = 1 + x / 60, tolerance
1e-10; it writes the free block A x = b of that system (A = K on the free
vertices, b = -m f) and its solution. The kestrin column is construction +
cold solve as the timer measured them (best of at least five); the numpy
column is scipy.sparse.linalg.spsolve of the same free block (CSC, SuperLU).
The check: spsolve and scipy.sparse.linalg.cg (rtol 1e-10, unpreconditioned)
both agree with the C++ solution. Notes: the C++ warm-started solve (from the
solution times 1 + 1e-3 sin(x/7) cos(y/5)) beside a reused splu(A).solve(b), the CG
time, and the iterations and time of one cold solve per preconditioner.
"""
import json
import os
import pathlib
import subprocess
import tempfile
import time

import numpy as np

import kestrin
from cases.mesh import H_BULK, best

SIZES = [3500, 7800, 12100]
RTOL = 1e-10
AGREE = 1e-8  # max |x - x_ref| / max |x_ref|
TIMER_NAME = pathlib.Path("benchmarks") / "cpp" / "poisson_timing"


def timer():
    """The C++ timer: $KESTRIN_POISSON_TIMER, else beside the module's build tree, else build/rel."""
    here = pathlib.Path(__file__).resolve().parents[2]
    candidates = [os.environ.get("KESTRIN_POISSON_TIMER", ""),
                  pathlib.Path(kestrin.__file__).resolve().parents[2] / TIMER_NAME,
                  here / "build" / "rel" / TIMER_NAME]
    for c in candidates:
        if c and pathlib.Path(c).exists():
            return pathlib.Path(c)
    raise FileNotFoundError("poisson_timing not built (cmake -DKESTRIN_BUILD_BENCHMARKS=ON, target poisson_timing)"
                            " and KESTRIN_POISSON_TIMER not set")


def setup(n):
    import scipy.sparse as sp
    h = H_BULK.get(n, 1.03 * (7800 / n) ** 0.5)
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([str(timer()), out, repr(h)], check=True)
        load = lambda name: np.load(os.path.join(out, name + ".npy")).ravel()  # noqa: E731
        rows, cols, vals = load("a_rows"), load("a_cols"), load("a_values")
        b, x = load("b"), load("x")
        with open(os.path.join(out, "timings.json")) as f:
            t = json.load(f)
    nf = len(b)
    a = sp.csc_matrix((vals, (rows.astype(np.int64), cols.astype(np.int64))), shape=(nf, nf))
    return dict(n=n, h=h, a=a, b=b, x=x, t=t)


def kestrin_seconds(ctx):
    """The C++ time per call: construction plus a cold solve."""
    return ctx["t"]["construction_s"] + ctx["t"]["cold_solve_s"]


def run_kestrin(ctx):
    raise NotImplementedError("timed in C++: see kestrin_seconds")


def run_numpy(ctx):
    from scipy.sparse.linalg import spsolve
    return spsolve(ctx["a"], ctx["b"])


def check(ctx):
    from scipy.sparse.linalg import cg
    a, b, x = ctx["a"], ctx["b"], ctx["x"]
    direct = run_numpy(ctx)
    t0 = time.perf_counter()
    iterative, info = cg(a, b, rtol=RTOL, maxiter=10 * len(b) + 100)
    ctx["cg_s"] = time.perf_counter() - t0
    scale = np.abs(direct).max()
    d_direct = np.abs(x - direct).max() / scale
    d_cg = np.abs(iterative - direct).max() / scale
    ctx["agreement"] = (d_direct, d_cg)
    t = ctx["t"]
    ok = d_direct <= AGREE and d_cg <= AGREE and info == 0
    return ok, (f"{t['vertices']} vertices, {t['free']} free, {t['nonzeros']} entries; vs spsolve {d_direct:.1e}, "
                f"cg vs spsolve {d_cg:.1e} (info {info}, agree to {AGREE:g})")


def notes(ctx, tk, tn):
    from scipy.sparse.linalg import splu
    t = ctx["t"]
    lu = splu(ctx["a"])
    t_lu = best(lambda: lu.solve(ctx["b"]), rounds=20)
    per = ", ".join(f"{k} {v['seconds'] * 1e3:.2f} ms/{v['iterations']} it" for k, v in t["per_preconditioner"].items())
    return (f"construction {t['construction_s'] * 1e3:.2f} ms + solve {t['cold_solve_s'] * 1e3:.2f} ms "
            f"({t['cold_iterations']} it, {t['preconditioner']}); warm solve {t['warm_solve_s'] * 1e3:.2f} ms "
            f"({t['warm_iterations']} it) vs reused splu.solve {t_lu * 1e3:.2f} ms (C++/splu {t['warm_solve_s'] / t_lu:.1f}x); "
            f"scipy cg {ctx['cg_s'] * 1e3:.1f} ms; per preconditioner: {per}")
