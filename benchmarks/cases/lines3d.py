"""Disclination lines in 3D: the density magnitude s and the line reader.

Answers first: `QField3D.disclination_magnitude()` against a vectorised NumPy
magnitude (np.roll central differences, D from the six distinct products per
entry, then the largest singular value from batched eigenvalues of D^T D or a
batched SVD, whichever was faster on the field at hand). Then the kestrin
column times `disclination_curves()` (defaults: fraction 0.25, floor 0), the
NumPy column the NumPy magnitude, so the speed-up is the reader's lead over
the NumPy magnitude alone.

The line is the coarsened field: a dry active run from a small random
perturbation, generated once per size with `run_dry_active_nematic_3d` and
cached as .npy under benchmarks/.cache/. The notes repeat the timing on white
noise (`QField3D.random_perturbation`, amplitude 0.1), whose cores form one
huge component, and give voxels per second of both kestrin calls."""
import os
import pathlib
import time

import numpy as np

import kestrin

SIZES = [64, 128]
COARSEN_STEPS = 1500
CACHE = pathlib.Path(__file__).resolve().parent.parent / ".cache"


def coarsened(n):
    """The dry active field after COARSEN_STEPS steps from a 0.05 perturbation, cached."""
    p = kestrin.ActiveNematicParams3D.default_test()
    p.nx = p.ny = p.nz = n
    path = CACHE / f"lines3d_dry_{n}_{COARSEN_STEPS}.npy"
    if path.exists():
        arr = np.load(path)
    else:
        q0 = kestrin.QField3D.random_perturbation(n, n, n, p.dx, 0.05, 7)
        CACHE.mkdir(exist_ok=True)
        # The cache holds the stats.json of the previous size's run: replaced, nothing else touched.
        q, _ = kestrin.run_dry_active_nematic_3d(q0, p, COARSEN_STEPS, 0, str(CACHE), False, overwrite=True)
        arr = np.ascontiguousarray(q.q.reshape(-1, 5))
        CACHE.mkdir(exist_ok=True)
        np.save(path, arr)
    return kestrin.QField3D.from_numpy(arr, n, n, n, p.dx)


def white_noise(n):
    return kestrin.QField3D.random_perturbation(n, n, n, 1.0, 0.1, 7)


def numpy_density(q):
    """The nine entries of D, each an array over the grid (x, y, z):
    D_gi = 2 sum_a (d_k Q_ma d_l Q_na - d_l Q_ma d_k Q_na) for (g, m, n) and
    (i, k, l) cyclic, with periodic central differences over 2 dx."""
    a = np.moveaxis(q.q, -1, 0)  # (5, nx, ny, nz)
    full = [[a[0], a[1], a[2]], [a[1], a[3], a[4]], [a[2], a[4], -(a[0] + a[3])]]
    two_dx = 2.0 * q.dx
    # dq[k][m][c] = d_k Q_mc
    dq = [[[(np.roll(full[m][c], -1, axis=k) - np.roll(full[m][c], 1, axis=k)) / two_dx for c in range(3)]
           for m in range(3)] for k in range(3)]
    d = [[None] * 3 for _ in range(3)]
    for g in range(3):
        m, n = (g + 1) % 3, (g + 2) % 3
        for i in range(3):
            k, l = (i + 1) % 3, (i + 2) % 3
            acc = dq[k][m][0] * dq[l][n][0] - dq[l][m][0] * dq[k][n][0]
            for c in (1, 2):
                acc += dq[k][m][c] * dq[l][n][c] - dq[l][m][c] * dq[k][n][c]
            d[g][i] = 2.0 * acc
    return d


def magnitude_eig(q):
    d = numpy_density(q)
    ata = np.empty(d[0][0].shape + (3, 3))
    for i in range(3):
        for j in range(i, 3):
            ata[..., i, j] = ata[..., j, i] = d[0][i] * d[0][j] + d[1][i] * d[1][j] + d[2][i] * d[2][j]
    top = np.linalg.eigvalsh(ata)[..., 2]
    return np.sqrt(np.maximum(top, 0.0)).reshape(-1)


def magnitude_svd(q):
    d = numpy_density(q)
    m = np.empty(d[0][0].shape + (3, 3))
    for g in range(3):
        for i in range(3):
            m[..., g, i] = d[g][i]
    return np.linalg.svd(m, compute_uv=False)[..., 0].reshape(-1)


def once(fn, *args):
    t0 = time.perf_counter()
    out = fn(*args)
    return out, time.perf_counter() - t0


def agreement(q, fn):
    """Largest difference from kestrin's s relative to the field's peak s."""
    s = q.disclination_magnitude()
    want = fn(q)
    return float(np.max(np.abs(s - want)) / max(float(np.max(want)), 1e-300))


def best(fn, rounds=2):
    t = float("inf")
    for _ in range(rounds):
        t = min(t, once(fn)[1])
    return t


def setup(n):
    ctx = dict(n=n, dry=coarsened(n), noise=white_noise(n))
    # The faster NumPy route, chosen on the coarsened field (timed once each).
    _, te = once(magnitude_eig, ctx["dry"])
    _, ts = once(magnitude_svd, ctx["dry"])
    ctx["method"], ctx["np_mag"] = ("eigvalsh(D^T D)", magnitude_eig) if te <= ts else ("svd", magnitude_svd)
    ctx["route_times"] = (te, ts)
    return ctx


def check(ctx):
    errs = {}
    for name in ("dry", "noise"):
        q = ctx[name]
        errs[name] = max(agreement(q, magnitude_eig), agreement(q, magnitude_svd))
    ok = all(e < 1e-12 for e in errs.values())
    return ok, f"s vs NumPy: max diff / peak {errs['dry']:.1e} (dry), {errs['noise']:.1e} (noise)"


def run_kestrin(ctx):
    return ctx["dry"].disclination_curves()


def run_numpy(ctx):
    return ctx["np_mag"](ctx["dry"])


def notes(ctx, tk, tn):
    n3 = ctx["n"] ** 3
    dry, noise = ctx["dry"], ctx["noise"]
    curves, thr = dry.disclination_curves()
    sites = sum(len(c) for c in curves)
    t_mag = best(dry.disclination_magnitude, 3)
    ncurves, _ = noise.disclination_curves()
    nsites = sum(len(c) for c in ncurves)
    largest = max((len(c) for c in ncurves), default=0)
    tk_n = best(noise.disclination_curves)
    tmag_n = best(noise.disclination_magnitude, 3)
    tn_n = best(lambda: ctx["np_mag"](noise), 1)
    te, ts = ctx["route_times"]
    return (f"NumPy route {ctx['method']} (eig {te:.2f} s, svd {ts:.2f} s); "
            f"dry: {len(curves)} curves, {sites} sites, curves {n3 / tk / 1e6:.2f} Mvox/s, "
            f"magnitude {n3 / t_mag / 1e6:.2f} Mvox/s ({t_mag * 1e3:.1f} ms); "
            f"noise: {len(ncurves)} curves, {nsites} sites (largest {largest}), curves {tk_n * 1e3:.1f} ms "
            f"= {n3 / tk_n / 1e6:.2f} Mvox/s, magnitude {n3 / tmag_n / 1e6:.2f} Mvox/s ({tmag_n * 1e3:.1f} ms), "
            f"NumPy magnitude {tn_n:.2f} s: {tn_n / tk_n:.1f}x")
