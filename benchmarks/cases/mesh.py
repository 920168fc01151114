"""Confined mesher on the nephroid epitrochoid(2.0, d=0.85, r=60), sizes in vertices.

kestrin: the whole confined_mesh call at smooth_passes = 0. numpy column:
scipy.spatial.Delaunay of the final vertices (the triangulation alone). The
check: the kept triangles equal, as sets, SciPy's simplices whose centroid lies
inside the wall. Notes: one smoothing pass, (t(8) - t(0)) / 8 (each pass
re-triangulates), against SciPy; and the per-stage times and dart count from
the C++ timer benchmarks/cpp/mesh_stages when it is built next to the module.
"""
import pathlib
import subprocess
import time

import numpy as np

import kestrin

SIZES = [3500, 7800, 12100]
H_BULK = {3500: 1.57, 7800: 1.03, 12100: 0.82}
CURVE = kestrin.PlaneCurve.epitrochoid(2.0, d=0.85, r=60.0)


def setup(n):
    h = H_BULK.get(n, 1.03 * (7800 / n) ** 0.5)
    m = kestrin.confined_mesh(CURVE, h_bulk=h, smooth_passes=0)
    return dict(n=n, h=h, mesh=m, v=m.vertices)


def run_kestrin(ctx):
    return kestrin.confined_mesh(CURVE, h_bulk=ctx["h"], smooth_passes=0)


def run_numpy(ctx):
    from scipy.spatial import Delaunay
    return Delaunay(ctx["v"])


def check(ctx):
    from matplotlib.path import Path
    m, v = ctx["mesh"], ctx["v"]
    simplices = run_numpy(ctx).simplices
    inside = Path(v[:m.n_boundary]).contains_points(v[simplices].mean(axis=1))
    ours = {tuple(sorted(t)) for t in m.triangles.tolist()}
    theirs = {tuple(sorted(t)) for t in simplices[inside].tolist()}
    return ours == theirs, f"{m.n_vertices} vertices, {len(ours)} triangles equal to SciPy's"


def best(fn, rounds=3):
    t = float("inf")
    for _ in range(rounds):
        t0 = time.perf_counter()
        fn()
        t = min(t, time.perf_counter() - t0)
    return t


def notes(ctx, tk, tn):
    h = ctx["h"]
    t8 = best(lambda: kestrin.confined_mesh(CURVE, h_bulk=h, smooth_passes=8))
    t0 = best(lambda: kestrin.confined_mesh(CURVE, h_bulk=h, smooth_passes=0))
    per_pass = (t8 - t0) / 8
    text = f"smoothing pass {per_pass * 1e3:.1f} ms = {per_pass / tn:.2f}x SciPy"
    timer = pathlib.Path(kestrin.__file__).resolve().parents[2] / "benchmarks" / "cpp" / "mesh_stages"
    if timer.exists():
        out = subprocess.run([str(timer), repr(h)], capture_output=True, text=True).stdout.strip()
        text += "; stages: " + out.split(" wall=", 1)[-1]
    return text
