"""Confined mesher on the nephroid epitrochoid(2.0, d=0.85, r=60), sizes in vertices.

kestrin: the whole confined_mesh call at smooth_passes = 0. numpy column:
scipy.spatial.Delaunay of the final vertices (the triangulation alone). The
check: the kept triangles equal, as sets, SciPy's simplices whose centroid lies
inside the wall. Notes: one smoothing pass, (t(8) - t(0)) / 8 (each pass
re-triangulates), against SciPy; the per-stage times and dart count from the
C++ timer benchmarks/cpp/mesh_stages when it is built next to the module; and,
with that timer, the DEC Laplace-Beltrami operator L = M^-1 d0^T S1 d0 of the
same mesh assembled by vectorised NumPy/scipy.sparse (dec_laplacian below),
its digest sum(L(x^2 + y^2)) against the timer's to 1e-12 relative, and the
assembly time over the timer's best Mesh::from_triangles +
Operators::from_mesh_generic.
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


def dec_laplacian(v, tri):
    """L = M^-1 d0^T S1 d0 as a scipy.sparse CSR matrix, from vertices (n, 2) and triangles (m, 3).

    M: a third of each triangle's area at each corner. S1: dual over primal
    edge length, the dual edge running between the circumcentres of the two
    triangles of an interior edge and from the midpoint to the circumcentre on
    the boundary (unsigned lengths). Areas and circumcentres follow the C++
    arithmetic (Gram determinant; 2 x 2 elimination with partial pivoting) so
    that the digest agrees to rounding.
    """
    import scipy.sparse as sp
    nv, nt = len(v), len(tri)
    pa = v[tri[:, 0]]
    e1, e2 = v[tri[:, 1]] - pa, v[tri[:, 2]] - pa
    g11 = np.einsum("ij,ij->i", e1, e1)
    g12 = np.einsum("ij,ij->i", e1, e2)
    g22 = np.einsum("ij,ij->i", e2, e2)
    area = 0.5 * np.sqrt(np.abs(g11 * g22 - g12 * g12))
    # G x = (g11, g22) / 2 with G = [[g11, g12], [g12, g22]], pivoting on the
    # larger first-column entry.
    swap = np.abs(g12) > np.abs(g11)
    a0, b0, c0 = np.where(swap, g12, g11), np.where(swap, g22, g12), np.where(swap, 0.5 * g22, 0.5 * g11)
    a1, b1, c1 = np.where(swap, g11, g12), np.where(swap, g12, g22), np.where(swap, 0.5 * g11, 0.5 * g22)
    with np.errstate(divide="ignore", invalid="ignore"):
        f = a1 / a0
        b1 = b1 - f * b0
        c1 = c1 - f * c0
        x1 = c1 / b1
        x0 = (c0 - b0 * x1) / a0
    ok = (np.abs(a0) >= 1e-30) & (np.abs(b1) >= 1e-30)
    centre = np.where(ok[:, None], pa + x0[:, None] * e1 + x1[:, None] * e2, pa + (e1 + e2) / 3.0)
    # Edges: the three sides of every triangle, keyed by (low, high) vertex.
    a = tri.ravel()
    b = tri[:, [1, 2, 0]].ravel()
    lo, hi = np.minimum(a, b), np.maximum(a, b)
    keys, inverse, count = np.unique(lo * np.int64(nv) + hi, return_inverse=True, return_counts=True)
    elo, ehi = keys // nv, keys % nv
    owner = np.repeat(np.arange(nt), 3)[np.argsort(inverse, kind="stable")]
    first = np.concatenate(([0], np.cumsum(count)[:-1]))
    t0 = owner[first]
    t1 = owner[np.minimum(first + 1, len(owner) - 1)]
    mid = 0.5 * (v[elo] + v[ehi])
    other = np.where((count == 2)[:, None], centre[t1], mid)
    d = other - centre[t0]
    dual = np.where(count <= 2, np.hypot(d[:, 0], d[:, 1]), 0.0)
    length = np.sqrt(np.abs(np.einsum("ij,ij->i", v[ehi] - v[elo], v[ehi] - v[elo])))
    with np.errstate(divide="ignore", invalid="ignore"):
        s1 = np.where(length < 1e-30, 0.0, dual / length)
    star0 = np.bincount(tri.ravel(), weights=np.repeat(area / 3.0, 3), minlength=nv)
    with np.errstate(divide="ignore"):
        inv0 = np.where(np.abs(star0) > 1e-30, 1.0 / star0, 0.0)
    # d0^T S1 d0: -s1 off the diagonal at (low, high) and (high, low), the sum
    # of the incident s1 on it; then the rows scaled by M^-1.
    diag = np.bincount(elo, weights=s1, minlength=nv) + np.bincount(ehi, weights=s1, minlength=nv)
    rows = np.concatenate((elo, ehi, np.arange(nv)))
    cols = np.concatenate((ehi, elo, np.arange(nv)))
    vals = np.concatenate((-s1, -s1, diag)) * inv0[rows]
    return sp.csr_matrix((vals, (rows, cols)), shape=(nv, nv))


def dec_digest(v, tri):
    return float((dec_laplacian(v, tri) @ np.einsum("ij,ij->i", v, v)).sum())


def notes(ctx, tk, tn):
    h = ctx["h"]
    t8 = best(lambda: kestrin.confined_mesh(CURVE, h_bulk=h, smooth_passes=8))
    t0 = best(lambda: kestrin.confined_mesh(CURVE, h_bulk=h, smooth_passes=0))
    per_pass = (t8 - t0) / 8
    text = f"smoothing pass {per_pass * 1e3:.1f} ms = {per_pass / tn:.2f}x SciPy"
    # Beside the module's build tree, else in the Release tree `./dev.sh bench` builds.
    timer = pathlib.Path(kestrin.__file__).resolve().parents[2] / "benchmarks" / "cpp" / "mesh_stages"
    if not timer.exists():
        timer = pathlib.Path(__file__).resolve().parents[2] / "build" / "rel" / "benchmarks" / "cpp" / "mesh_stages"
    if not timer.exists():
        return text + f"; stages and the scipy.sparse DEC assembly skipped: no {timer}"
    out = subprocess.run([str(timer), repr(h)], capture_output=True, text=True).stdout.strip()
    text += "; stages: " + out.split(" wall=", 1)[-1]
    fields = dict(w.split("=", 1) for w in out.replace("|", " ").split() if "=" in w)
    t_cpp, d_cpp = float(fields["Mesh+Operators"]), float(fields["digest"])
    v = np.ascontiguousarray(ctx["mesh"].vertices, dtype=np.float64)
    tri = np.ascontiguousarray(ctx["mesh"].triangles, dtype=np.int64)
    same = int(fields["vertices"]) == len(v)
    t_sp = best(lambda: dec_laplacian(v, tri), rounds=5)
    d_sp = dec_digest(v, tri)
    rel = abs(d_sp - d_cpp) / abs(d_cpp)
    text += (f"; DEC L: scipy.sparse assembly {t_sp * 1e3:.2f} ms = {t_sp / t_cpp:.1f}x Mesh+Operators "
             f"{t_cpp * 1e3:.2f} ms, digest {d_sp!r} vs {d_cpp!r} (rel {rel:.1e}, "
             f"{'agrees' if rel <= 1e-12 and same else 'DIFFERS'} to 1e-12"
             f"{'' if same else ', the timer meshed a different vertex count'})")
    return text
