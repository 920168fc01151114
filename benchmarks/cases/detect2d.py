"""Both braid-group defect detectors on a coarsening hydrodynamic field."""
import numpy as np
from scipy import ndimage

import kestrin

SIZES = [256, 512]
THRESHOLD = 0.07
EIGHT = np.ones((3, 3), dtype=bool)


def clusters(value, offset, centre):
    """(x, y, charge sum, first cell) of every 8-connected same-sign cluster of `value`."""
    nx, ny = value.shape
    out = []
    flat_index = np.arange(nx * ny).reshape(nx, ny)
    xs, ys = np.meshgrid(np.arange(nx, dtype=float), np.arange(ny, dtype=float), indexing="ij")
    for sign in (1, -1):
        labels, n = ndimage.label(value * sign > 0, structure=EIGHT)
        if n == 0:
            continue
        idx = np.arange(1, n + 1)
        count = ndimage.sum_labels(np.ones_like(xs), labels, idx)
        mx = (ndimage.sum_labels(xs, labels, idx) + centre * count) / count + offset
        my = (ndimage.sum_labels(ys, labels, idx) + centre * count) / count + offset
        q = ndimage.sum_labels(value.astype(np.int64), labels, idx).astype(np.int64)
        first = ndimage.minimum(flat_index, labels, idx).astype(np.int64)
        out += list(zip(first.tolist(), mx.tolist(), my.tolist(), q.tolist()))
    out.sort()
    return out


def numpy_winding(qxx, qxy, nx, ny, mask):
    th = (np.arctan2(qxy, qxx) / 2).reshape(nx, ny)
    m = mask.reshape(nx, ny)
    corners = [th[:-1, :-1], th[1:, :-1], th[1:, 1:], th[:-1, 1:]]
    total = np.zeros((nx - 1, ny - 1))
    for a, b in zip(corners, corners[1:] + corners[:1]):
        d = b - a
        d = np.where(d > np.pi / 2, d - np.pi, d)
        d = np.where(d <= -np.pi / 2, d + np.pi, d)
        total = total + d
    t = total / np.pi
    r = np.nan_to_num(np.sign(t) * np.floor(np.abs(t) + 0.5))
    inside = m[:-1, :-1] & m[1:, :-1] & m[1:, 1:] & m[:-1, 1:]
    charge = np.zeros((nx, ny), dtype=np.int64)
    charge[:-1, :-1] = np.where(inside, np.clip(r, -128, 127), 0)
    return [(x, y, int(np.clip(q, -128, 127))) for _, x, y, q in clusters(charge, 0.0, 0.5)]


def numpy_saddle_splay(qxx, qxy, nx, ny, threshold, mask):
    a, b = qxx.reshape(nx, ny), qxy.reshape(nx, ny)
    dx = lambda f: np.roll(f, -1, 0) - np.roll(f, 1, 0)  # noqa: E731
    dy = lambda f: np.roll(f, -1, 1) - np.roll(f, 1, 1)  # noqa: E731
    d = dy(a) * dx(b) - dy(b) * dx(a)
    flagged = mask.reshape(nx, ny) & (np.abs(d) > threshold) & (d != 0)
    sign = np.where(flagged, np.sign(d), 0).astype(np.int64)
    return [(x, y, -int(np.sign(q))) for _, x, y, q in clusters(sign, 0.0, 0.0)]


def setup(n):
    p = kestrin.ActiveNematicParams.default_test()
    p.nx = p.ny = n
    q0 = kestrin.QField2D.random_perturbation(n, n, 1.0, 0.5, 7)
    q, _ = kestrin.run_active_nematic_hydro(q0, p, 150, 0)
    a = q.to_numpy()
    return dict(n=n, qxx=a[:, 0], qxy=a[:, 1], mask=np.ones(n * n, bool))


def run_kestrin(ctx):
    n = ctx["n"]
    return (kestrin.braid_detect_defects_winding(ctx["qxx"], ctx["qxy"], n, n, ctx["mask"]),
            kestrin.braid_detect_defects(ctx["qxx"], ctx["qxy"], n, n, THRESHOLD, ctx["mask"]))


def run_numpy(ctx):
    n = ctx["n"]
    return (numpy_winding(ctx["qxx"], ctx["qxy"], n, n, ctx["mask"]),
            numpy_saddle_splay(ctx["qxx"], ctx["qxy"], n, n, THRESHOLD, ctx["mask"]))


def check(ctx):
    (kw, ks), (nw, ns) = run_kestrin(ctx), run_numpy(ctx)
    return kw == nw and ks == ns, f"{len(kw)} winding, {len(ks)} saddle-splay defects"


def notes(ctx, tk, tn):
    n = ctx["n"]
    return f"{tk / (n * n) * 1e9:.2f} ns/cell for both detectors"
