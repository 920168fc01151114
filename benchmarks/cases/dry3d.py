"""Dry 3D model: the fused explicit Euler step, snapshots and noise off.

Besides NumPy, the step is set against a plain copy of the same bytes (5N
doubles read and 5N written, numpy.copyto between two preallocated arrays),
timed in the same run: the step reads and writes exactly that much, so the
copy's bandwidth is what a memory-bound step can reach."""
import os
import tempfile
import time

import numpy as np

import kestrin
from cases.reference3d import dry_step

SIZES = [64, 128]
THREADS = os.environ.get("OMP_NUM_THREADS", "default")


def setup(n):
    p = kestrin.ActiveNematicParams3D.default_test()
    p.nx = p.ny = p.nz = n
    q0 = kestrin.QField3D.random_perturbation(n, n, n, 1.0, 0.1, 7)
    steps = max(8, int(8_000_000 / n ** 3))
    src = np.random.default_rng(0).random(5 * n ** 3)
    return dict(n=n, p=p, q0=q0, q0np=q0.q, steps=steps, src=src, dst=np.empty_like(src),
                out=tempfile.mkdtemp(prefix="kestrin-bench-"))  # stats.json and params.json, replaced by each call


def run_kestrin(ctx):
    return kestrin.run_dry_active_nematic_3d(ctx["q0"], ctx["p"], ctx["steps"], 0, ctx["out"], False, overwrite=True)[0]


def run_numpy(ctx):
    q = ctx["q0np"]
    for s in range(ctx["steps"]):
        q = dry_step(q, ctx["p"], 1.0, s * ctx["p"].dt)
    return q


def check(ctx):
    a = run_kestrin(ctx).q
    b = run_numpy(ctx)
    err = float(np.max(np.abs(a - b)) / max(np.max(np.abs(b)), 1e-300))
    return err < 1e-12, f"{ctx['steps']} steps, max rel diff {err:.1e}"


def copy_time(ctx, rounds=5):
    best = float("inf")
    for _ in range(rounds):
        t0 = time.perf_counter()
        np.copyto(ctx["dst"], ctx["src"])
        best = min(best, time.perf_counter() - t0)
    return best


def setup_time(ctx, rounds=3):
    """A run of one step: copying the fields in and out and the first touch of
    the step's second buffer, which the per-step figures leave out."""
    best = float("inf")
    for _ in range(rounds):
        t0 = time.perf_counter()
        kestrin.run_dry_active_nematic_3d(ctx["q0"], ctx["p"], 1, 0, ctx["out"], False, overwrite=True)
        best = min(best, time.perf_counter() - t0)
    return best


def notes(ctx, tk, tn):
    n3 = ctx["n"] ** 3
    per_step = (tk - setup_time(ctx)) / (ctx["steps"] - 1)
    nbytes = 2 * 5 * 8 * n3
    tc = copy_time(ctx)
    return (f"threads {THREADS}: {n3 / per_step / 1e6:.0f} M vertex updates/s, {nbytes / per_step / 1e9:.2f} GB/s; "
            f"copy {nbytes / tc / 1e9:.2f} GB/s ({100 * tc / per_step:.0f}% of it)")
