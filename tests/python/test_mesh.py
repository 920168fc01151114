"""Wall curves, the confined mesher and the mesh's Python face."""
import hashlib
import os
import math
import threading
import time

import numpy as np
import pytest

import kestrin
from kestrin import PlaneCurve, confined_mesh
from sigint import interrupt_latency


def circle_table(n, r=1.0, clockwise=False):
    t = 2 * np.pi * np.arange(n) / n
    pts = np.stack([r * np.cos(t), r * np.sin(t)], axis=1)
    return pts[::-1].copy() if clockwise else pts


def square_table(per_side, side=10.0):
    s = np.linspace(0, side, per_side, endpoint=False)
    z, full = np.zeros_like(s), np.full_like(s, side)
    return np.concatenate([np.stack([s, z], 1), np.stack([full, s], 1), np.stack([side - s, full], 1),
                           np.stack([z, side - s], 1)])


@pytest.fixture(scope="module")
def disc():
    return confined_mesh(PlaneCurve.epitrochoid(1.0, d=0.5, r=12.0), h_bulk=1.5, h_min=0.5, smooth_passes=2)


# ---- curves ----------------------------------------------------------------------

def test_epitrochoid_closed_forms():
    c = PlaneCurve.epitrochoid(1.0, d=0.6, r=3.0)       # k = 0: circle of radius r (1 + d) / 2
    assert c.features == [] and c.period == 6.283185307179586
    for u in (0.0, 1.0, 4.0):
        x, y = c.point(u)
        assert math.hypot(x, y) == pytest.approx(2.4, rel=1e-14)
        assert c.curvature_radius(u) == pytest.approx(2.4, rel=1e-12)
        nx, ny = c.inward_normal(u)
        assert nx * x + ny * y == pytest.approx(-2.4, rel=1e-12)
    n = PlaneCurve.epitrochoid(2.0, d=1.0)
    assert n.features == pytest.approx([math.pi / 2, 3 * math.pi / 2])
    assert n.speed(math.pi / 2) < 1e-12
    tx, ty = n.tangent(math.pi / 2)             # the fallback a step past the cusp
    assert math.hypot(tx, ty) == pytest.approx(1.0)
    assert repr(n) == "PlaneCurve.epitrochoid(q=2, d=1, r=1)"


def test_point_table_is_interpolated_exactly_and_normals_follow_the_winding():
    pts = circle_table(24, 2.0)
    ccw, cw = PlaneCurve.from_points(pts), PlaneCurve.from_points(pts[::-1].copy())
    assert ccw.point(5) == tuple(pts[5]) and ccw.point(24) == tuple(pts[0])
    assert ccw.period == 24.0 and repr(ccw) == "PlaneCurve.from_points(n=24, features=0)"
    # The same wall point, reached as row 5 of one and row 18 of the reverse.
    assert np.allclose(ccw.inward_normal(5), cw.inward_normal(18), atol=1e-12)
    assert np.allclose(ccw.inward_normal(5), -pts[5] / 2.0, atol=1e-3)
    s = ccw.sample(48)
    assert s.shape == (48, 2) and np.array_equal(s[::2], pts)


@pytest.mark.parametrize("table, expected", [
    (circle_table(64), []),                                          # every radius equals R_eq
    (square_table(10), [0.0, 10.0, 20.0, 30.0]),                     # the four corners; one run wraps past the end
    (np.roll(square_table(10), 3, axis=0), [3.0, 13.0, 23.0, 33.0]),  # the same corners, renumbered
])
def test_auto_features(table, expected):
    assert PlaneCurve.from_points(table, features="auto").features == expected


def test_from_callable_samples_in_order_and_converts_features():
    seen = []

    def f(u):
        seen.append(u)
        return np.float32(3 * math.cos(u)), 3 * math.sin(u)   # any float-convertible pair
    c = PlaneCurve.from_callable(f, samples=8, features=[math.pi])
    assert seen == [i * 2 * math.pi / 8 for i in range(8)]
    assert c.period == 8.0 and c.features == [4.0]
    assert repr(c) == "PlaneCurve.from_callable(samples=8, period=6.283185307179586)"
    assert "period=6.283185307179586" in PlaneCurve.from_callable.__text_signature__


class Boom(Exception):
    pass


def _raise(u):
    raise Boom("inside f")


@pytest.mark.parametrize("call, exc, text", [
    (lambda: PlaneCurve.epitrochoid(0.5), ValueError, "q must be at least 1"),
    (lambda: PlaneCurve.epitrochoid(float("nan")), ValueError, "q must be at least 1"),
    (lambda: PlaneCurve.epitrochoid(1.25), ValueError, "q must be a half-integer, so that 2(q - 1) is the cusp count"),
    (lambda: PlaneCurve.epitrochoid(1e6), ValueError,
     "q must be at most 500001: the cusp count 2(q - 1) is capped at 1000000"),
    (lambda: PlaneCurve.epitrochoid(2, d=0), ValueError, "d must lie in (0, 1]"),
    (lambda: PlaneCurve.epitrochoid(2, r=float("inf")), ValueError, "r must be positive"),
    (lambda: PlaneCurve.from_points(np.zeros((4, 3))), ValueError, "points must have shape (n, 2)"),
    (lambda: PlaneCurve.from_points([["a", "b"]] * 3), TypeError, "argument 'points': "),
    (lambda: PlaneCurve.from_points(circle_table(5), features=[5.0]), ValueError,
     "feature 5 is outside the parameter range [0, 5)"),
    # Range checked before the polygon is judged.
    (lambda: PlaneCurve.from_points(np.zeros((3, 2)), features=[-1.0]), ValueError,
     "feature -1 is outside the parameter range [0, 3)"),
    (lambda: PlaneCurve.from_points(np.zeros((3, 2))), ValueError,
     "a wall needs at least three points enclosing a non-zero area; check for a repeated first point or a "
     "self-intersection"),
    (lambda: PlaneCurve.from_points(circle_table(8) * 1e200), ValueError, "a wall needs at least three points"),
    (lambda: PlaneCurve.from_points(circle_table(8), features="corners"), ValueError,
     'features takes a sequence of parameters or the string "auto", not "corners"'),
    (lambda: PlaneCurve.from_points(circle_table(8), features=[None]), ValueError,
     'features must be a sequence of floats or the string "auto"'),
    (lambda: PlaneCurve.from_callable(3), TypeError, "argument 'f': "),
    (lambda: PlaneCurve.from_callable(math.cos, samples=2), ValueError, "samples must be at least 3"),
    (lambda: PlaneCurve.from_callable(math.cos, period=0.0), ValueError, "period must be positive and finite"),
    (lambda: PlaneCurve.from_callable(lambda u: (1.0,), samples=4), ValueError,
     "f(0) must return two floats (x, y)"),
    (lambda: PlaneCurve.from_callable(lambda u: (u, math.inf), samples=4), ValueError,
     "f(0) returned a non-finite point"),
    (lambda: PlaneCurve.from_callable(lambda u: (u, u), samples=4), ValueError,
     "the sampled wall encloses no area; check the parametrisation and the period"),
    (lambda: PlaneCurve.from_callable(_raise), Boom, "inside f"),
    (lambda: PlaneCurve.epitrochoid(2).point(float("nan")), ValueError, "u must be finite"),
    (lambda: PlaneCurve.epitrochoid(2).curvature_radius(float("inf")), ValueError, "u must be finite"),
    (lambda: PlaneCurve.epitrochoid(2).sample(0), ValueError, "n must be positive"),
    # A real allocation of 16 TB: the sanitizers' allocator ends the process
    # on it instead of failing the allocation, so it is left out under them.
    pytest.param(lambda: PlaneCurve.epitrochoid(2).sample(10**12), MemoryError, "",
                 marks=pytest.mark.skipif(os.environ.get("KESTRIN_SANITIZED") == "1",
                                          reason="impossible allocations abort under the sanitizers")),
])
def test_curve_errors(call, exc, text):
    with pytest.raises(exc) as e:
        call()
    assert str(e.value).startswith(text)


# ---- the mesher ------------------------------------------------------------------

@pytest.mark.parametrize("kw, text", [
    (dict(h_bulk=0.0), "h_bulk must be positive and finite"),
    (dict(h_bulk=float("nan"), h_min=float("nan")), "h_bulk must be positive and finite"),
    (dict(h_min=float("inf")), "h_min must be positive and finite"),
    (dict(h_bulk=1.0, h_min=2.0), "h_min 2 exceeds h_bulk 1; the smallest element cannot be the largest"),
    (dict(grade=1.0), "grade must exceed 1: it is the geometric growth of element size per layer"),
    (dict(boundary_frac=0.0), "boundary_frac must lie in (0, 1]"),
    (dict(cusp_edge=float("inf")), "cusp_edge must be non-negative"),
    (dict(h_bulk=1.0, h_min=1e-7),
     "grading ratio h_bulk / h_min = 1.000e7 is past 1e6; raise h_min, or excise the feature with cusp_edge"),
    (dict(h_bulk=2.5, h_min=1e-6),
     "grading ratio h_bulk / h_min = 2.500e6 is past 1e6; raise h_min, or excise the feature with cusp_edge"),
])
def test_parameter_checks_in_order(kw, text):
    with pytest.raises(ValueError, match=None) as e:
        confined_mesh(PlaneCurve.epitrochoid(1.0, r=4.0), **kw)
    assert str(e.value) == text


def test_conversions_come_before_the_checks():
    with pytest.raises(TypeError):
        confined_mesh(object(), h_bulk=-1.0)
    with pytest.raises(OverflowError):
        confined_mesh(PlaneCurve.epitrochoid(1.0), h_bulk=-1.0, seed=-1)
    # Edge values that pass: equal sizes, a ratio of exactly 1e6, -0.0, boundary_frac 1.
    c = PlaneCurve.epitrochoid(1.0, d=0.5, r=4.0)
    confined_mesh(c, h_bulk=1.0, h_min=1.0, cusp_edge=-0.0, boundary_frac=1.0, smooth_passes=0)


def test_circle_wall_chords_and_normals():
    r = 10.0
    c = PlaneCurve.epitrochoid(1.0, d=1.0, r=r)                   # circle of radius r
    m = confined_mesh(c, h_bulk=1.0, h_min=0.2, smooth_passes=0)
    wall = m.vertices[:m.n_boundary]
    assert m.boundary_params[0] == 0.0 and np.all(np.diff(m.boundary_params) > 0)
    chords = np.linalg.norm(np.diff(np.vstack([wall, wall[:1]]), axis=0), axis=1)
    assert np.allclose(chords[:-1], 1.0, rtol=1e-6)              # min(0.25 r, h_bulk)
    assert np.allclose(m.boundary_normals, -wall / r, atol=1e-12)
    assert np.array_equal(m.boundary_vertices, np.arange(m.n_boundary))
    assert m.boundary_normal_angles.tolist() == [math.atan2(-ny, -nx) for nx, ny in m.boundary_normals]
    assert np.allclose(m.anchoring_q(1.0, s0=2.0)[0], [-1.0, 0.0], atol=1e-15)
    assert np.allclose(m.anchoring_director(1.0)[0], [0.0, -1.0], atol=1e-15)
    assert m.imposed_charge(1.0)[0] == pytest.approx(1.0) and m.imposed_charge(1.0)[2] == 0


def test_triangles_are_ccw_delaunay_and_inside(disc):
    v, t = disc.vertices, disc.triangles
    a, b, c = v[t[:, 0]], v[t[:, 1]], v[t[:, 2]]
    cross = (b[:, 0] - a[:, 0]) * (c[:, 1] - a[:, 1]) - (b[:, 1] - a[:, 1]) * (c[:, 0] - a[:, 0])
    assert np.all(cross > 0)
    wall = v[:disc.n_boundary]
    centroid = (a + b + c) / 3
    r_wall = np.linalg.norm(wall, axis=1).min()
    assert np.all(np.linalg.norm(centroid, axis=1) < np.linalg.norm(wall, axis=1).max())
    assert r_wall > 0
    # Empty circumcircles against every vertex (with a small tolerance).
    d = 2 * cross
    ux = ((a ** 2).sum(1) * (b[:, 1] - c[:, 1]) + (b ** 2).sum(1) * (c[:, 1] - a[:, 1])
          + (c ** 2).sum(1) * (a[:, 1] - b[:, 1])) / d
    uy = ((a ** 2).sum(1) * (c[:, 0] - b[:, 0]) + (b ** 2).sum(1) * (a[:, 0] - c[:, 0])
          + (c ** 2).sum(1) * (b[:, 0] - a[:, 0])) / d
    r2 = (a[:, 0] - ux) ** 2 + (a[:, 1] - uy) ** 2
    for chunk in np.array_split(np.arange(len(t)), 8):
        dist2 = (v[None, :, 0] - ux[chunk, None]) ** 2 + (v[None, :, 1] - uy[chunk, None]) ** 2
        assert np.all(dist2 >= r2[chunk, None] * (1 - 1e-9))


def test_disc_equals_scipy_delaunay(disc):
    spatial = pytest.importorskip("scipy.spatial")
    v = disc.vertices
    ref = spatial.Delaunay(v).simplices
    wall = v[:disc.n_boundary]
    from matplotlib.path import Path
    keep = Path(wall).contains_points(v[ref].mean(axis=1))
    ours = {tuple(sorted(x)) for x in disc.triangles.tolist()}
    theirs = {tuple(sorted(x)) for x in ref[keep].tolist()}
    assert ours == theirs


def test_quality_agrees_with_numpy(disc):
    v, t = disc.vertices, disc.triangles
    p = v[t]
    side = np.linalg.norm(p[:, [2, 0, 1]] - p[:, [1, 2, 0]], axis=2)
    a, b, c = side[:, 0], side[:, 1], side[:, 2]
    ang = np.stack([np.arccos(np.clip((b * b + c * c - a * a) / (2 * b * c), -1, 1)),
                    np.arccos(np.clip((c * c + a * a - b * b) / (2 * c * a), -1, 1)),
                    np.arccos(np.clip((a * a + b * b - c * c) / (2 * a * b), -1, 1))], 1)
    assert disc.min_angle_deg == pytest.approx(np.degrees(ang.min()), rel=1e-12)
    assert disc.max_angle_deg == pytest.approx(np.degrees(ang.max()), rel=1e-12)
    assert disc.obtuse == int((ang.max(1) > np.pi / 2).sum())
    assert disc.min_edge == pytest.approx(side.min()) and disc.max_edge == pytest.approx(side.max())
    assert repr(disc) == (f"ConfinedMesh(vertices={disc.n_vertices}, triangles={disc.n_triangles}, "
                          f"boundary={disc.n_boundary}, min_angle={disc.min_angle_deg:.2f} deg)")


def test_reproducible_and_seed_moves_only_darts():
    c = PlaneCurve.epitrochoid(2.0, d=0.8, r=15.0)
    a = confined_mesh(c, h_bulk=1.5, h_min=0.4, smooth_passes=0, seed=3)
    b = confined_mesh(c, h_bulk=1.5, h_min=0.4, smooth_passes=0, seed=3)
    assert np.array_equal(a.vertices, b.vertices) and np.array_equal(a.triangles, b.triangles)
    d = confined_mesh(c, h_bulk=1.5, h_min=0.4, smooth_passes=0, seed=4)
    assert not np.array_equal(a.vertices, d.vertices)
    # Wall and layers come first and do not depend on the seed.
    assert np.array_equal(a.vertices[:a.n_boundary], d.vertices[:d.n_boundary])
    s = confined_mesh(c, h_bulk=1.5, h_min=0.4, smooth_passes=3, seed=3)
    assert np.array_equal(s.vertices[:s.n_boundary], a.vertices[:a.n_boundary])
    arr = a.vertices
    arr[:] = 0
    assert not np.array_equal(a.vertices, arr)


def test_nephroid_cusps_sampled_symmetrically_with_cusp_edge():
    c = PlaneCurve.epitrochoid(2.0, d=1.0, r=20.0)
    m = confined_mesh(c, h_bulk=1.5, h_min=0.3, cusp_edge=0.5, smooth_passes=0)
    w = m.vertices[:m.n_boundary]
    cusps = [i for i, u in enumerate(m.boundary_params) if any(abs(u - f) < 1e-12 for f in c.features)]
    assert len(cusps) == 2
    n = m.n_boundary
    for i in cusps:
        assert np.linalg.norm(w[(i + 1) % n] - w[i]) == pytest.approx(0.5, rel=1e-9)
        assert np.linalg.norm(w[i - 1] - w[i]) == pytest.approx(0.5, rel=1e-9)
    # Mirror symmetry about the cusp direction (the y axis for this curve).
    assert np.allclose(np.sort(w[:, 0]), np.sort(-w[:, 0]), atol=1e-9)


def test_charge_on_a_cornered_square():
    sq = PlaneCurve.from_points(square_table(40, 20.0))
    m = confined_mesh(sq, h_bulk=2.0, h_min=1.0, smooth_passes=0)
    charge, worst, over = m.imposed_charge(1.0)
    assert worst > 90.0 and over > 0
    assert charge == pytest.approx(0.5, abs=1e-9)


# ---- mended faults -------------------------------------------------------------------

def test_too_many_points_is_refused_before_work():
    c = PlaneCurve.epitrochoid(1.0, r=1e6)
    with pytest.raises(ValueError, match="^the mesh would exceed 2000000 vertices; raise h_bulk or h_min$"):
        confined_mesh(c, h_bulk=1.0, h_min=1.0)


def test_grade_barely_above_one_stays_fast():
    c = PlaneCurve.epitrochoid(1.0, d=0.5, r=8.0)
    m = confined_mesh(c, h_bulk=1.0, h_min=0.5, grade=1.000001, smooth_passes=0)
    assert m.n_triangles > 0


def test_wall_crossing_itself_is_refused():
    # A figure of eight with unequal lobes (so a non-zero signed area): the
    # table is accepted as a curve, but its wall crosses itself at the origin.
    t = 2 * np.pi * np.arange(64) / 64
    x = 10 * np.sin(t)
    eight = np.stack([x, 5 * np.sin(2 * t) * np.where(x > 0, 1.5, 1.0)], axis=1)
    c = PlaneCurve.from_points(eight)
    with pytest.raises(ValueError, match=r"^the sampled wall crosses itself near \(.*\); a wall must be a simple "
                                         r"closed curve$"):
        confined_mesh(c, h_bulk=1.0, h_min=0.5)


# A mesh must stand for the region inside its curve: the wall samples must
# follow the curve, and the triangles must cover the wall.
SHORT_OF_THE_CURVE = r"^the mesh would cover {}% of the area inside the curve, its wall departing from the curve over "


@pytest.mark.parametrize("curve, kw, text", [
    # A curve smaller than the element size: three wall samples, one triangle.
    (PlaneCurve.epitrochoid(1.0, d=0.5, r=0.1), dict(h_bulk=1.0, h_min=1.0),
     SHORT_OF_THE_CURVE.format(r"0\.9") + r"99\.1% of that area: wall samples spaced by h_bulk 1 and h_min 1 cannot "
     r"follow a curve 0\.15 across; lower h_min and h_bulk well below the size of the curve and of its smallest "
     r"features$"),
    # A table in metres meshed at a size meant for millimetres.
    (PlaneCurve.from_points(circle_table(64, r=0.05)), dict(h_bulk=0.5, h_min=0.5),
     SHORT_OF_THE_CURVE.format(r"0\.9") + r".* a curve 0\.1 across; lower h_min and h_bulk well below"),
    # A thousand lobes 0.06 apart: chords across the inward cusps enclose
    # more than the curve.
    (PlaneCurve.epitrochoid(501.0, d=1.0, r=10.0), dict(h_bulk=1.0, h_min=1.0),
     r"^the mesh's wall would enclose 105\.0% of the area inside the curve, its wall departing from the curve over "
     r"11\.3% of that area: wall samples spaced by h_bulk 1 and h_min 1 cannot follow a curve 20 across; lower "
     r"h_min and h_bulk well below the size of the curve and of its smallest features$"),
    # Cusp edges as long as the curve cut off its lobes.
    (PlaneCurve.epitrochoid(2.0, d=1.0, r=20.0), dict(h_bulk=1.0, h_min=0.3, cusp_edge=20.0),
     SHORT_OF_THE_CURVE.format(r"60\.8") + r"39\.2% of that area: the cusp edges \(cusp_edge 20\) cut off too much "
     r"of a curve 40 across; use a cusp_edge well below the curve's size$"),
    (PlaneCurve.epitrochoid(2.0, d=1.0, r=20.0), dict(h_bulk=1.0, h_min=0.3, cusp_edge=1e300),
     SHORT_OF_THE_CURVE.format(r"60\.7") + r".*\(cusp_edge 1\.00e300\)"),
    # Cusp edges much longer than the elements: the Delaunay triangles leave
    # them out, and the notches behind them uncovered.
    (PlaneCurve.epitrochoid(2.0, d=1.0, r=20.0), dict(h_bulk=1.0, h_min=0.3, cusp_edge=8.0),
     r"^the triangles cover 98\.5% of the area inside the sampled wall: wall sides up to 8 long are missing from the "
     r"triangulation, whose elements are 1 across \(h_bulk\); lower cusp_edge to about h_bulk, or raise h_bulk$"),
], ids=["smaller-than-h", "metres", "many-lobes", "cusp-edge-20", "cusp-edge-1e300", "cusp-edge-8h"])
def test_partial_meshes_are_refused(curve, kw, text):
    with pytest.raises(ValueError, match=text):
        confined_mesh(curve, **kw)


def test_a_mesh_that_covers_its_wall_is_unchanged():
    # A table of integer points (no trigonometry in the curve), meshed as
    # before the coverage checks existed: the same bits.
    lattice = np.array([[10, 0], [10, 3], [9, 5], [8, 7], [6, 8], [3, 10], [0, 10], [-3, 10], [-6, 8], [-8, 7],
                        [-9, 5], [-10, 3], [-10, 0], [-10, -3], [-9, -5], [-8, -7], [-6, -8], [-3, -10], [0, -10],
                        [3, -10], [6, -8], [8, -7], [9, -5], [10, -3]], dtype=float)
    m = confined_mesh(PlaneCurve.from_points(lattice), h_bulk=1.2, h_min=0.4, seed=3)
    digest = hashlib.sha256(m.vertices.tobytes() + m.triangles.tobytes()).hexdigest()
    assert (m.n_vertices, m.n_triangles) == (282, 494)
    assert digest == "0fd48866ff5fb05efa0dc3b304e0164f582867bdc7779f97cd2f7062b014ae41"


def test_tiny_wall_far_away_is_refused():
    far = np.array([[1e9, 1e9], [1e9 + 1e-6, 1e9], [1e9, 1e9 + 1e-6]])   # a few ulps across
    c = PlaneCurve.from_points(far)
    with pytest.raises(ValueError, match=r"^the mesh would cover 0\.0% of the area inside the curve, .* a curve "
                                         r"1\.43e-6 across; lower h_min and h_bulk well below the size of the curve "
                                         r"and of its smallest features$"):
        confined_mesh(c, h_bulk=1.0, h_min=1.0)


def test_meshing_runs_while_python_runs():
    c = PlaneCurve.epitrochoid(2.0, d=0.85, r=40.0)
    out, ticks = [], []
    th = threading.Thread(target=lambda: out.append(confined_mesh(c, h_bulk=0.8, smooth_passes=2)))
    th.start()
    while th.is_alive():
        ticks.append(sum(range(1000)))
        c.point(1.0)            # the same curve, used meanwhile
    th.join()
    assert out and out[0].n_triangles > 0
    assert len(ticks) > 10


def test_ctrl_c_interrupts_meshing():
    import _thread
    import time
    c = PlaneCurve.epitrochoid(2.0, d=0.85, r=60.0)
    timer = threading.Timer(0.2, _thread.interrupt_main)
    timer.start()
    t0 = time.perf_counter()
    with pytest.raises(KeyboardInterrupt):
        confined_mesh(c, h_bulk=0.3, smooth_passes=50)
    assert time.perf_counter() - t0 < 20
    timer.cancel()


# Every stage polls the cancel flag: SIGINT ends the call within a fraction
# of a second, whichever stage it reaches (2 s leaves slack for a loaded
# machine; the polls come milliseconds apart).
@pytest.mark.parametrize("curve, kw", [
    # The wall stage: with a million cusps every wall sample scans them all.
    ("PlaneCurve.epitrochoid(500001, d=1.0, r=500.0)", "h_bulk=1.0, h_min=1.0"),
    # Darts, seconds of them.
    ("PlaneCurve.epitrochoid(2.0, d=0.85, r=60.0)", "h_bulk=0.5, h_min=0.5"),
    # Smoothing passes, each with its triangulation.
    ("PlaneCurve.epitrochoid(2.0, d=0.85, r=10.0)", "h_bulk=1.0, smooth_passes=10**9"),
], ids=["wall", "darts", "smoothing"])
def test_sigint_stops_every_stage_at_once(curve, kw):
    latency = interrupt_latency(f"from kestrin import PlaneCurve\nc = {curve}", f"kestrin.confined_mesh(c, {kw})")
    assert latency < 2.0


THIN = np.concatenate([np.stack([np.linspace(0, 1e7, 200, endpoint=False), np.zeros(200)], 1),
                       np.stack([np.linspace(1e7, 0, 200, endpoint=False), np.full(200, 1e-3)], 1)])


@pytest.mark.parametrize("curve, h", [
    (PlaneCurve.epitrochoid(2.0, d=0.9, r=98.0), 5e-324),   # a spacing that underflows never advances
    (PlaneCurve.epitrochoid(2.0, d=0.9, r=98.0), 1e-5),
    (PlaneCurve.from_points(THIN), 1.0),                     # a thin box: too long a wall, not too large an area
], ids=["subnormal-h", "tiny-h", "thin"])
def test_impossible_sizes_are_refused_at_once(curve, h):
    t0 = time.perf_counter()
    with pytest.raises(ValueError, match="^the mesh would exceed 2000000 vertices; raise h_bulk or h_min$"):
        confined_mesh(curve, h_bulk=h, h_min=h)
    assert time.perf_counter() - t0 < 0.5


def test_confined_mesh_docstring_example_runs():
    import doctest
    parser = doctest.DocTestParser()
    test = parser.get_doctest(kestrin.confined_mesh.__doc__, {}, "confined_mesh", None, 0)
    result = doctest.DocTestRunner().run(test)
    assert result.attempted == 5 and result.failed == 0
