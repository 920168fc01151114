"""The two flat-array defect detectors of the braid group."""
import math

import numpy as np
import pytest

import kestrin


def core(nx, ny, cx, cy, k, s0=0.5):
    """Flat (qxx, qxy) of a director winding k * atan2 about (cx, cy), amplitude tanh r."""
    x, y = np.meshgrid(np.arange(nx, dtype=float), np.arange(ny, dtype=float), indexing="ij")
    theta = k * np.arctan2(y - cy, x - cx)
    amp = s0 * np.tanh(np.hypot(x - cx, y - cy))
    return (amp * np.cos(2 * theta)).ravel(), (amp * np.sin(2 * theta)).ravel()


def full(nx, ny):
    return np.ones(nx * ny, bool)


@pytest.mark.parametrize("k, charge", [(0.5, 1), (-0.5, -1), (1.0, 2)])
def test_cores_in_general_position(k, charge):
    # Off the plaquette's centre: at the centre an integer core turns the
    # director by exactly a quarter between neighbouring corners, where the
    # wrap of a step is decided by rounding.
    qxx, qxy = core(12, 10, 5.37, 4.61, k)
    [(x, y, q)] = kestrin.braid_detect_defects_winding(qxx, qxy, 12, 10, full(12, 10))
    assert q == charge
    if abs(k) == 0.5:
        assert (x, y) == (5.5, 4.5)
    else:  # an integer core turns fast enough to spread over neighbouring plaquettes
        assert abs(x - 5.37) <= 1 and abs(y - 4.61) <= 1
    # The saddle-splay detector reports signs only; its differences wrap, so
    # this non-periodic field also lights up the seam, away from the core.
    found = kestrin.braid_detect_defects(qxx, qxy, 12, 10, 0.07, full(12, 10))
    assert (5.5, 4.5, int(math.copysign(1, charge))) in found


def test_core_on_a_node_reads_twice_by_default_and_once_on_the_dual_lattice():
    qxx, qxy = core(12, 12, 6.0, 5.0, 0.5)
    default = kestrin.braid_detect_defects_winding(qxx, qxy, 12, 12, full(12, 12))
    assert sum(c for *_, c in default) == 2
    assert kestrin.braid_detect_defects_winding(qxx, qxy, 12, 12, full(12, 12), dual=True) == [(6.0, 5.0, 1)]


def plain_winding(qxx, qxy, nx, ny, mask, x, y):
    """The plaquette formula evaluated with math.atan2, corner by corner."""
    c = [x * ny + y, (x + 1) * ny + y, (x + 1) * ny + y + 1, x * ny + y + 1]
    if not all(mask[k] for k in c):
        return 0
    th = [math.atan2(qxy[k], qxx[k]) / 2 for k in c]
    s = 0.0
    for i in range(4):
        d = th[(i + 1) % 4] - th[i]
        while d > math.pi / 2:
            d -= math.pi
        while d <= -math.pi / 2:
            d += math.pi
        s += d
    t = s / math.pi
    return max(-128, min(127, int(math.copysign(math.floor(abs(t) + 0.5), t))))


def clusters_of(charge):
    """8-connected same-sign clusters, ordered by first cell: (x + 1/2, y + 1/2) means and charge sums."""
    ndimage = pytest.importorskip("scipy.ndimage")
    out = []
    for sign in (1, -1):
        labels, n = ndimage.label(charge * sign > 0, structure=np.ones((3, 3)))
        for lab in range(1, n + 1):
            xs, ys = np.nonzero(labels == lab)
            first = min(x * charge.shape[1] + y for x, y in zip(xs, ys))
            out.append((first, float(np.mean(xs + 0.5)), float(np.mean(ys + 0.5)), int(charge[xs, ys].sum())))
    return [r[1:] for r in sorted(out)]


def test_winding_charges_equal_the_plain_formula_with_math_atan2():
    # Noise with exact zeros (a core on a node) and antiparallel neighbours (a
    # quarter turn of the director) puts degenerate corners next to the
    # octant pre-test that skips atan2 on smooth plaquettes.
    rng = np.random.default_rng(3)
    nx, ny = 24, 20
    qxx, qxy = rng.normal(size=nx * ny), rng.normal(size=nx * ny)
    qxx[::7] = qxy[::7] = 0.0
    qxx[1::13], qxy[1::13] = -qxx[0::13][: len(qxx[1::13])], -qxy[0::13][: len(qxy[1::13])]
    smooth = np.arange(nx * ny) >= nx * ny // 2
    qxx[smooth], qxy[smooth] = 0.4 + 0.05 * qxx[smooth], 0.1 * qxy[smooth]
    mask = rng.random(nx * ny) > 0.1
    charge = np.zeros((nx, ny), dtype=int)
    for x in range(nx - 1):
        for y in range(ny - 1):
            charge[x, y] = plain_winding(qxx, qxy, nx, ny, mask, x, y)
    assert np.count_nonzero(charge) > 20
    assert kestrin.braid_detect_defects_winding(qxx, qxy, nx, ny, mask) == clusters_of(charge)


def test_one_cluster_of_almost_every_cell_of_a_large_grid():
    # Qxx = y, Qxy = x: d = 4 inside, negative on the seam rows and columns
    # where the periodic differences jump. The inside is one cluster of about
    # a million cells, filled without recursion; the seam cells form a ring.
    n = 1024
    x, y = np.meshgrid(np.arange(n, dtype=float), np.arange(n, dtype=float), indexing="ij")
    found = kestrin.braid_detect_defects(y.ravel(), x.ravel(), n, n, 0.0, full(n, n))
    assert found[0] == (511.5, 511.5, -1)
    assert found == [(511.5, 511.5, -1), (511.5, 511.5, 1)]  # the seam cells form one ring


def test_nan_cell_beside_a_core_reads_zero_and_keeps_the_core():
    qxx, qxy = core(12, 12, 5.5, 5.5, 0.5)
    qxx[2 * 12 + 2] = np.nan
    assert (5.5, 5.5, 1) in kestrin.braid_detect_defects_winding(qxx, qxy, 12, 12, full(12, 12))
    assert all(math.isfinite(x) for x, *_ in kestrin.braid_detect_defects(qxx, qxy, 12, 12, 0.07, full(12, 12)))


def test_lists_arrays_and_strided_views_give_equal_results():
    qxx, qxy = core(10, 9, 4.5, 3.5, -0.5)
    pairs = np.stack([qxx, qxy], axis=1)
    mask = full(10, 9)
    ref = kestrin.braid_detect_defects_winding(qxx, qxy, 10, 9, mask)
    assert kestrin.braid_detect_defects_winding(pairs[:, 0], pairs[:, 1], 10, 9, mask) == ref
    assert kestrin.braid_detect_defects_winding(qxx.tolist(), qxy.tolist(), 10, 9, mask.tolist()) == ref
    assert kestrin.braid_detect_defects_winding(qxx.astype(np.float32).astype(float), qxy, 10, 9, list(mask)) == ref
    assert kestrin.braid_detect_defects(pairs[:, 0], pairs[:, 1], 10, 9, 0.07, mask) == \
        kestrin.braid_detect_defects(qxx.tolist(), qxy.tolist(), 10, 9, 0.07, mask.tolist())


def test_seams_and_small_grids():
    # A core in the last row of plaquettes is not read by the winding detector.
    qxx, qxy = core(8, 8, 7.5, 3.5, 0.5)
    assert kestrin.braid_detect_defects_winding(qxx, qxy, 8, 8, full(8, 8)) == []
    for nx, ny in [(1, 5), (5, 1), (0, 0)]:
        z = np.zeros(nx * ny)
        assert kestrin.braid_detect_defects_winding(z, z, nx, ny, full(nx, ny), dual=True) == []
        assert kestrin.braid_detect_defects_winding(z, z, nx, ny, full(nx, ny)) == []


def test_transposed_input_swaps_the_axes():
    qxx, qxy = core(12, 10, 7.5, 2.5, 0.5)
    t = lambda a: np.ascontiguousarray(a.reshape(12, 10).T).ravel()  # noqa: E731
    assert kestrin.braid_detect_defects_winding(qxx, qxy, 12, 10, full(12, 10)) == [(7.5, 2.5, 1)]
    # Transposing (x, y) mirrors the winding, so the sign flips as well.
    assert kestrin.braid_detect_defects_winding(t(qxx), t(qxy), 10, 12, full(12, 10)) == [(2.5, 7.5, -1)]


@pytest.mark.parametrize("call, exc, text", [
    (lambda z, m: kestrin.braid_detect_defects_winding(z[:5], z, 4, 4, m), ValueError,
     "qxx has 5 entries, fewer than nx*ny (4 x 4)"),
    (lambda z, m: kestrin.braid_detect_defects(z, z[:3], 4, 4, 0.1, m[:2]), ValueError,
     "qxy has 3 entries, fewer than nx*ny (4 x 4)"),
    (lambda z, m: kestrin.braid_detect_defects_winding(z, z, 4, 4, m[:15]), ValueError,
     "mask has 15 entries, fewer than nx*ny (4 x 4)"),
    (lambda z, m: kestrin.braid_detect_defects_winding(z, z, 2**32, 2**32, m), ValueError,
     "qxx has 16 entries, fewer than nx*ny (4294967296 x 4294967296)"),
    (lambda z, m: kestrin.braid_detect_defects_winding(z, ["a"] * 16, 4, 4, m), TypeError, "argument 'qxy': item 0"),
    (lambda z, m: kestrin.braid_detect_defects_winding(z.reshape(4, 4), z, 4, 4, m), TypeError,
     "argument 'qxx': expected a 1-D sequence, got a 2-D NumPy array"),
    (lambda z, m: kestrin.braid_detect_defects_winding(z, z, 4, 4, [1] * 16), TypeError, "argument 'mask': item 0"),
    (lambda z, m: kestrin.braid_detect_defects_winding(z, z, 4, 4, m.astype(int)), TypeError, "argument 'mask'"),
    (lambda z, m: kestrin.braid_detect_defects_winding(z, z, -1, 4, m), OverflowError, "argument 'nx'"),
    (lambda z, m: kestrin.braid_detect_defects(z, z, 4, 4, "x", m), TypeError, "argument 'threshold'"),
    (lambda z, m: kestrin.braid_detect_defects_winding(z, z, 4, 4, m, dual=1), TypeError, "argument 'dual'"),
])
def test_bad_input_is_refused_before_any_work(call, exc, text):
    z, m = np.zeros(16), np.ones(16, bool)
    with pytest.raises(exc) as info:
        call(z, m)
    assert str(info.value).startswith(text)
