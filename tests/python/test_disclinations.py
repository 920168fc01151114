"""Disclination lines of 3D fields: the density magnitude s and cos(beta) against an independent
NumPy reading, the threshold, cores of straight wedge lines, a loop (closed, and cut by a periodic
face), the three classes, odd fields, and tracking in the 3D runs."""
import json
import math
import pickle

import numpy as np
import pytest

import kestrin
from conftest import make_params3d

EPS = np.zeros((3, 3, 3))
for a, b, c in [(0, 1, 2), (1, 2, 0), (2, 0, 1)]:
    EPS[a, b, c], EPS[a, c, b] = 1.0, -1.0


def field(director, shape, dx, s0=0.4):
    """A uniaxial Q = s0 (n n - I/3) from a director array of shape shape + (3,)."""
    n = director / np.linalg.norm(director, axis=-1, keepdims=True)
    q = s0 * (n[..., :, None] * n[..., None, :] - np.eye(3) / 3)
    flat = np.stack([q[..., 0, 0], q[..., 0, 1], q[..., 0, 2], q[..., 1, 1], q[..., 1, 2]], axis=-1)
    return kestrin.QField3D.from_numpy(np.ascontiguousarray(flat.reshape(-1, 5)), *shape, dx)


def grid_coords(shape):
    return np.meshgrid(*(np.arange(n, dtype=float) for n in shape), indexing="ij")


def wedge(shape, dx, centre, half_charge):
    """A straight wedge line along z through `centre` (grid units): the director turns by
    half_charge times the azimuth in the xy plane."""
    x, y, _ = grid_coords(shape)
    th = half_charge * np.arctan2(y - centre[1], x - centre[0])
    return field(np.stack([np.cos(th), np.sin(th), np.zeros_like(th)], axis=-1), shape, dx)


def loop(shape, dx, centre, radius):
    """A disclination loop of radius `radius` (grid units) in a plane z = const: round its core
    the director turns by half a turn in the xz plane, so the loop is wedge where its tangent
    lies along y and twist where it lies along x. Distances use the nearest periodic image, so
    the field is periodic wherever the centre sits."""
    x, y, z = grid_coords(shape)
    d = [(c - c0 + n / 2) % n - n / 2 for c, c0, n in zip((x, y, z), centre, shape)]
    rho = np.hypot(d[0], d[1])
    psi = np.arctan2(d[2], rho - radius)
    return field(np.stack([np.cos(psi / 2), np.zeros_like(psi), np.sin(psi / 2)], axis=-1), shape, dx)


def central(curves, centre, dx):
    """The curve nearest the line through `centre`: a single wedge is not periodic, so the
    periodic faces carry seams of their own."""
    return min(curves, key=lambda c: np.hypot(*(c.points[:, :2].mean(axis=0) - np.array(centre) * dx)))


def numpy_density(q):
    """D_gi = eps_gmn eps_ikl d_k Q_ma d_l Q_na with periodic central differences."""
    a = q.q
    full = np.empty(a.shape[:3] + (3, 3))
    full[..., 0, 0], full[..., 0, 1], full[..., 0, 2] = a[..., 0], a[..., 1], a[..., 2]
    full[..., 1, 0], full[..., 1, 1], full[..., 1, 2] = a[..., 1], a[..., 3], a[..., 4]
    full[..., 2, 0], full[..., 2, 1], full[..., 2, 2] = a[..., 2], a[..., 4], -(a[..., 0] + a[..., 3])
    dq = np.stack([(np.roll(full, -1, axis=k) - np.roll(full, 1, axis=k)) / (2 * q.dx) for k in range(3)])
    return np.einsum("gmn,ikl,...kma,...lna->...gi", EPS, EPS, np.moveaxis(dq, 0, -3), np.moveaxis(dq, 0, -3))


def test_magnitude_and_cos_beta_match_an_independent_reading():
    q = kestrin.QField3D.random_perturbation(6, 5, 7, 0.8, 0.3, 11)
    d = numpy_density(q).reshape(-1, 3, 3)
    u, sv, vt = np.linalg.svd(d)
    s = q.disclination_magnitude()
    np.testing.assert_allclose(s, sv[:, 0], rtol=1e-12, atol=0)
    # cos(beta) = Omega . t does not depend on the joint sign of the singular vectors; it is
    # defined where the leading singular value stands apart
    cb = q.cos_beta_field()
    apart = sv[:, 0] - sv[:, 1] > 1e-3 * sv[:, 0]
    assert apart.mean() > 0.9
    want = np.einsum("ki,ki->k", u[:, :, 0], vt[:, 0, :])
    np.testing.assert_allclose(cb[apart], want[apart], rtol=0, atol=1e-9)
    assert s.shape == cb.shape == (210,)


@pytest.mark.parametrize("half, sign", [(0.5, 1.0), (-0.5, -1.0)])
def test_straight_wedge_lines_sit_at_their_refined_cores(half, sign):
    dx = 0.7
    centre = (5.3, 4.6)
    q = wedge((11, 10, 8), dx, centre, half)
    c = central(q.disclination_curves()[0], centre, dx)
    assert not c.is_loop and len(c) == 8
    assert c.length == pytest.approx(7 * dx, rel=1e-9)
    pts = c.points
    np.testing.assert_allclose(pts[:, 0], centre[0] * dx, atol=0.15 * dx)
    np.testing.assert_allclose(pts[:, 1], centre[1] * dx, atol=0.15 * dx)
    np.testing.assert_allclose(np.sort(pts[:, 2]), np.arange(8) * dx, atol=1e-12)
    np.testing.assert_allclose(c.cos_beta, sign, atol=1e-9)
    assert c.mean_cos_beta == pytest.approx(sign, abs=1e-9)
    np.testing.assert_allclose(c.curvatures, 0.0, atol=1e-9)
    # cos(beta) of the field reads the same character at the core vertices
    cb = q.cos_beta_field().reshape(11, 10, 8)
    np.testing.assert_allclose(cb[5, 5, :], sign, atol=1e-6)
    assert c.surface_mean_curvature > 0


@pytest.mark.parametrize("shape, fraction", [((9, 8, 7), 0.25), ((9, 4, 7), 0.25), ((6, 6, 6), 0.6)])
def test_threshold_is_the_fraction_of_the_interior_peak(shape, fraction):
    q = kestrin.QField3D.random_perturbation(*shape, 1.3, 0.3, 2)
    s = q.disclination_magnitude().reshape(shape)
    # a spike near a face must not raise the threshold of a grid with a border
    interior = s[2:-2, 2:-2, 2:-2] if min(shape) >= 5 else s
    _, threshold = q.disclination_curves(fraction)
    assert threshold == fraction * interior.max()
    _, floored = q.disclination_curves(fraction, floor=1e9)
    assert floored == 1e9
    _, nan_floor = q.disclination_curves(fraction, floor=math.nan)
    assert nan_floor == threshold


def test_a_loop_closes_and_a_periodic_face_cuts_it_open():
    shape, radius = (24, 24, 12), 6.0
    curves, _ = loop(shape, 1.0, (11.5, 11.3, 5.7), radius).disclination_curves()
    big = curves[0]
    assert big.is_loop
    assert big.length == pytest.approx(2 * math.pi * radius, rel=0.1)
    assert big.mean_curvature == pytest.approx(1 / radius, rel=0.3)
    # wedge where the tangent runs along y, twist where it runs along x
    assert big.cos_beta.max() > 0.8 and np.abs(big.cos_beta).min() < 0.2
    # the same loop centred on the x = 0 face: no wrap across it, so open arcs
    cut, _ = loop(shape, 1.0, (0.0, 11.3, 5.7), radius).disclination_curves()
    assert len(cut) >= 2 and not any(c.is_loop for c in cut)
    assert sum(c.length for c in cut) == pytest.approx(big.length, rel=0.25)


def test_the_classes():
    curves, _ = wedge((8, 8, 5), 1.0, (3.4, 3.6), 0.5).disclination_curves()
    c = central(curves, (3.4, 3.6), 1.0)
    assert repr(c) == (f"DisclinationCurve(n=5, length={c.length:.3f}, is_loop=False, mean_cos_beta=+1.000, "
                       f"line_curvature={c.mean_curvature:.4f}, surface_curvature={c.surface_mean_curvature:.4f})")
    assert c.points.shape == (5, 3) and c.cos_beta.shape == c.curvatures.shape == c.torsions.shape == (5,)
    assert c.is_loop is False and not hasattr(c, "tangents")
    c.points[:] = 0  # a copy
    assert c.points.any()
    for cls in (kestrin.DisclinationLine, kestrin.DisclinationCurve, kestrin.DisclinationEvent):
        with pytest.raises(TypeError):
            cls()
    with pytest.raises(AttributeError):
        c.length = 1.0
    with pytest.raises(AttributeError):
        del c.is_loop
    back = pickle.loads(pickle.dumps(curves))
    assert [repr(x) for x in back] == [repr(x) for x in curves]


def test_lines_and_events_read_their_records():
    words = lambda *v: b"".join(int(x).to_bytes(8, "little") for x in v)  # noqa: E731
    vertices = np.array([[0.0, 0, 0], [3, 0, 0], [3, 4, 0]])
    line = kestrin.__reconstruct__(kestrin.DisclinationLine, words(1, 1),
                                   (vertices.tobytes(), vertices.tobytes(), np.array([0.5, 1, 0]).tobytes(),
                                    np.zeros(3).tobytes()))
    assert (line.charge, line.is_loop, len(line)) == ("half_minus", True, 3)
    assert line.length() == 7.0 and line.mean_curvature() == 0.5  # no closing segment
    assert repr(line) == "DisclinationLine(n_vertices=3, charge=half_minus, is_loop=True, length=7.0000)"
    ev = kestrin.__reconstruct__(kestrin.DisclinationEvent, words(1, 4) + np.array([1.0, 2, -0.5]).tobytes(), ())
    assert (ev.kind, ev.frame) == ("annihilation", 4)
    assert repr(ev) == "DisclinationEvent(frame=4, kind=annihilation, position=[1.000, 2.000, -0.500])"


def test_arguments():
    q = kestrin.QField3D.zeros(3, 3, 3, 1.0)
    with pytest.raises(TypeError, match="^argument 'fraction': "):
        q.disclination_curves("x")
    with pytest.raises(TypeError, match="^argument 'floor': "):
        q.disclination_curves(floor=None)
    assert q.disclination_curves(fraction=math.nan, floor=-2.0) == ([], -2.0)


# A negative threshold used to make every vertex of a smooth field a candidate, including
# vertices with s = 0 and no tangent: a candidate needs s finite and positive as well.
def test_a_negative_threshold_only_reads_real_cores():
    x, y, z = grid_coords((10, 10, 10))
    smooth = field(np.stack([np.cos(0.3 * z), np.sin(0.3 * z), np.zeros_like(z)], axis=-1), (10, 10, 10), 1.0)
    curves, threshold = smooth.disclination_curves(-1.0, -1.0)
    assert threshold == -1.0 * smooth.disclination_magnitude().reshape(10, 10, 10)[2:-2, 2:-2, 2:-2].max()
    assert all(np.isfinite(c.points).all() for c in curves)
    assert kestrin.QField3D.zeros(6, 6, 6, 1.0).disclination_curves(-1.0, -1.0) == ([], -0.0)
    q = wedge((8, 8, 5), 1.0, (3.4, 3.6), 0.5)
    assert len(q.disclination_curves(-1.0, -1.0)[0]) >= len(q.disclination_curves()[0])


# Odd fields: each method returns by the rules. A tensor with a non-finite entry has s = NaN and
# cos(beta) = 0 (a singular value iteration on NaN need not stop); NaN never becomes a site.
@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf, 1e300])
@pytest.mark.parametrize("dx", [1.0, 0.0, -0.5, math.nan])
def test_odd_fields_return(bad, dx):
    a = np.random.default_rng(3).uniform(-0.3, 0.3, (6 * 6 * 6, 5))
    a[40, 2] = bad
    q = kestrin.QField3D.from_numpy(a, 6, 6, 6, dx)
    before = q.q.copy()
    s, cb = q.disclination_magnitude(), q.cos_beta_field()
    curves, threshold = q.disclination_curves()
    assert np.all(cb[~np.isfinite(s)] == 0) and np.all(np.abs(cb) <= 1 + 1e-12)
    assert all(np.isfinite(c.cos_beta).all() for c in curves)
    if dx == 0.0 or math.isnan(dx):
        assert curves == [] and np.isnan(s).all()  # every difference over 2 dx is NaN or infinite
    np.testing.assert_array_equal(q.q, before)


def _reduce(curves, threshold):
    total = 0.0
    sums = [0.0] * 4
    for c in curves:
        total += c.length
        for k, v in enumerate((c.mean_curvature, c.surface_mean_curvature, c.surface_gaussian_curvature,
                               c.mean_cos_beta)):
            sums[k] += c.length * v
    means = [v / total for v in sums] if total > 0 else [0.0] * 4
    return dict(disclination_threshold=threshold, n_disclination_lines=len(curves),
                n_disclination_loops=sum(c.is_loop for c in curves), total_line_length=total,
                mean_line_curvature=means[0], mean_surface_mean_curvature=means[1],
                mean_surface_gaussian_curvature=means[2], mean_cos_beta=means[3])


LINE_KEYS = list(_reduce([], 0.0))


@pytest.mark.parametrize("model", ["dry", "bech"])
def test_tracked_runs_record_the_lines_of_each_snapshot(tmp_path, model):
    n = 10
    p = make_params3d(nx=n, ny=n, nz=n, dt=0.01)
    q0 = kestrin.QField3D.random_perturbation(n, n, n, 1.0, 0.3, 4)
    phi0 = kestrin.ScalarField3D.uniform(n, n, n, 1.0, 0.1)
    on, off = tmp_path / "on", tmp_path / "off"
    on.mkdir(), off.mkdir()

    def run(out, track):
        if model == "dry":
            return kestrin.run_dry_active_nematic_3d(q0, p, 6, 3, str(out), track)[-1]
        return kestrin.run_bech_3d(q0, phi0, p, 6, 3, str(out), track)[-1]

    stats = run(on, True)
    assert len(stats) == 2 and stats[0].n_disclination_lines > 0
    records = json.loads((on / "stats.json").read_text())
    for step, rec, js in zip((3, 6), stats, records):
        a = np.load(on / f"q_{step:06}.npy").reshape(-1, 5)
        q = kestrin.QField3D.from_numpy(a, n, n, n, 1.0)
        want = _reduce(*q.disclination_curves(0.25, rec.disclination_threshold))
        assert {k: getattr(rec, k) for k in LINE_KEYS} == want
        assert {k: js[k] for k in LINE_KEYS} == want
    run(off, False)
    # tracking only reads: the snapshots are the same bits
    for name in sorted(x.name for x in on.iterdir() if x.suffix == ".npy"):
        assert (on / name).read_bytes() == (off / name).read_bytes()


@pytest.mark.parametrize("a_landau, floor", [(-0.5, 8.333e-5), (0.5, 0.0)])
def test_a_zero_field_reports_the_floor(tmp_path, a_landau, floor):
    p = make_params3d(a_landau=a_landau)
    _, stats = kestrin.run_dry_active_nematic_3d(kestrin.QField3D.zeros(4, 4, 4, 1.0), p, 2, 1, str(tmp_path), True)
    for r in stats:
        assert r.disclination_threshold == pytest.approx(floor, rel=1e-3, abs=0)
        assert (r.n_disclination_lines, r.total_line_length, r.mean_cos_beta) == (0, 0.0, 0.0)


def test_a_diverged_tracked_run_completes_with_nan(tmp_path):
    a = np.zeros((4 * 4 * 4, 5))
    a[5, 0] = math.nan
    q = kestrin.QField3D.from_numpy(a, 4, 4, 4, 1.0)
    with pytest.warns(RuntimeWarning):
        _, stats = kestrin.run_dry_active_nematic_3d(q, make_params3d(), 2, 1, str(tmp_path), True)
    assert len(stats) == 2 and stats[0].n_disclination_lines == 0


# The line reader on a small random field, kept as read: the vertex of every site (i ny nz + j nz
# + l) in chain order, curve by curve, and the curves' lengths. The chain and its start are
# decided by comparisons of refined positions (two sites of a short curve are equally far from
# their centroid but for rounding), so any change to how s, the cores or the chain are computed
# shows here.
SMALL_FIELD_SITES = [
    [495, 496, 425, 353, 343, 406, 407, 397, 325, 316, 389, 379, 298, 288, 225, 144, 72, 90, 91, 20, 21, 102, 182,
     245, 163, 155, 83, 75, 156, 157, 221, 231, 239, 249, 257, 184, 176, 95, 86, 87, 24, 88, 152, 224, 295, 377, 386,
     323, 394, 467, 448, 375, 365, 292, 301, 300, 219, 290, 453, 382, 383, 320, 328, 337, 338, 346, 419, 356, 285,
     205, 268, 196, 186, 194, 131, 130, 48, 110, 38, 27, 171, 117, 127, 128, 209, 208, 198, 190, 272, 255, 318, 417,
     499, 500, 339, 112, 66, 141, 143, 26, 170, 8, 5, 150, 459, 333, 54, 63],
    [502, 494, 484], [43, 53], [434], [472], [432]]
SITE_STATE = np.dtype([("s", "<f8"), ("t", "<f8", 3), ("omega", "<f8", 3), ("cos_beta", "<f8"), ("cell", "<u8", 3),
                       ("position", "<f8", 3)])


def site_vertices(curve, ny, nz):
    """The vertex of each site, read from the curve's pickled state (site count, then the sites)."""
    state = curve.__reduce__()[1][1]
    n = int(np.frombuffer(state, "<u8", 1)[0])
    cells = np.frombuffer(state, SITE_STATE, n, 8)["cell"].astype(np.int64)
    return (cells @ np.array([ny * nz, nz, 1])).tolist()


def test_a_small_field_keeps_its_sites_and_their_order():
    q = kestrin.QField3D.random_perturbation(7, 8, 9, 1.0, 0.3, 5)
    curves, threshold = q.disclination_curves()
    assert threshold == pytest.approx(0.12598645792953714, rel=1e-12)
    assert [site_vertices(c, 8, 9) for c in curves] == SMALL_FIELD_SITES
    assert [c.length for c in curves] == pytest.approx([177.992644353, 2.643289841, 1.553791869, 0, 0, 0], abs=1e-8)
