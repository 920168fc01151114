"""Pickling and copying of every class: all protocols, out-of-band buffers, bit-identical
round trips of records that validation would refuse, and refused corrupt states."""
import copy
import math
import pickle
import struct
import tempfile
import subprocess
import sys

import numpy as np
import pytest

import kestrin
from conftest import make_params, make_params3d
from published import CLASSES, NO_CONSTRUCTOR


def odd_values(n):
    """Values whose bits a careless round trip loses: -0.0, NaN with a payload, inf, subnormals."""
    v = np.linspace(-1.0, 1.0, n)
    special = np.array([-0.0, np.inf, -np.inf, 5e-324, 1.0 / 3.0]).tolist()
    v[:len(special)] = special[:n]
    v = v.copy()
    if n > 5:
        v.view(np.uint64)[5] = 0x7FF8_0000_DEAD_BEEF  # a quiet NaN with a payload
    return v


def words(*values):
    """A pickled header: each integer as one little-endian 64-bit word."""
    return b"".join(int(v).to_bytes(8, "little") for v in values)


def fbits(x):
    """A float as the integer of its 64-bit pattern, for words()."""
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def make_instances():
    p = kestrin.ActiveNematicParams.default_test()
    p.nx, p.ny = 4, 3
    p.zeta_field = odd_values(12)
    p.dt = -1.0  # a record that its constructor would refuse: kept as it is
    q = kestrin.QField2D.from_numpy(odd_values(24).reshape(12, 2), 4, 3, 0.7)
    small = kestrin.ActiveNematicParams.default_test()
    small.nx = small.ny = 8
    qr = kestrin.QField2D.random_perturbation(8, 8, 1.0, 0.5, 7)
    _, _, bech = kestrin.run_bech(qr, kestrin.ScalarField2D.uniform(8, 8, 1.0, 0.1), small, 2, 1)
    _, snaps = kestrin.run_dry_active_nematic(qr, small, 2, 1)
    p3 = kestrin.ActiveNematicParams3D.default_test()
    p3.nx, p3.ny, p3.nz = 3, 2, 2
    p3.dt = -1.0
    q3 = kestrin.QField3D.from_numpy(odd_values(60).reshape(12, 5), 3, 2, 2, 0.5)
    q3r = kestrin.QField3D.random_perturbation(4, 4, 4, 1.0, 0.3, 5)
    small3 = kestrin.ActiveNematicParams3D.default_test()
    small3.nx = small3.ny = small3.nz = 4
    with tempfile.TemporaryDirectory() as out_dir:
        _, snaps3 = kestrin.run_dry_active_nematic_3d(q3r, small3, 2, 1, out_dir, False)
        _, _, bech3 = kestrin.run_bech_3d(q3r, kestrin.ScalarField3D.uniform(4, 4, 4, 1.0, 0.1), small3, 2, 1,
                                          out_dir, False, overwrite=True)
    # A dry field with a wedge line along z: curves with sites, a loop flag and odd bits.
    x, y = np.meshgrid(np.arange(8) - 3.4, np.arange(8) - 3.6, indexing="ij")
    th = 0.5 * np.arctan2(y, x)
    qa = np.zeros((8, 8, 6, 5))
    qa[..., 0] = (0.3 * (np.cos(th) ** 2 - 1 / 3))[..., None]
    qa[..., 1] = (0.3 * np.cos(th) * np.sin(th))[..., None]
    qa[..., 3] = (0.3 * (np.sin(th) ** 2 - 1 / 3))[..., None]
    curves, _ = kestrin.QField3D.from_numpy(qa.reshape(-1, 5), 8, 8, 6, 0.7).disclination_curves()
    # Nothing in the module makes lines or events: their records come from the reconstructor.
    rebuild = kestrin.__reconstruct__
    line = rebuild(kestrin.DisclinationLine, words(1, 2),
                   (odd_values(9).tobytes(), odd_values(9)[::-1].tobytes(), odd_values(3).tobytes(), b""))
    event = rebuild(kestrin.DisclinationEvent, words(2, 7) + odd_values(3).tobytes(), ())
    disc = kestrin.confined_mesh(kestrin.PlaneCurve.epitrochoid(2.0, d=0.8, r=6.0), h_bulk=1.0, h_min=0.3,
                                 smooth_passes=1)
    run = kestrin.ConfinedRun(disc, 4.0, 1.0, 1, seed=3)
    run.step(2)  # psi, the velocity and the Stokes warm starts are part of the state
    return {
        "ActiveNematicParams": p,
        "QField2D": q,
        "ScalarField2D": kestrin.ScalarField2D.from_numpy(odd_values(12), 3, 4, 0.25),
        "VelocityField2D": kestrin.stokes_solve(qr, small),
        "SnapStats": snaps[-1],
        "BechStats": bech[-1],
        "DefectInfo": kestrin.scan_defects(qr, 0.1)[0],
        "BraidWord": kestrin.BraidWord(4, [1, -3, 2, 2, -1]),
        "ActiveNematicParams3D": p3,
        "QField3D": q3,
        "ScalarField3D": kestrin.ScalarField3D.from_numpy(odd_values(12), 2, 3, 2, 0.25),
        "VelocityField3D": kestrin.VelocityField3D.uniform(2, 2, 3, 1.5, (0.1, -0.0, float("nan"))),
        "SnapStats3D": snaps3[-1],
        "BechStats3D": bech3[-1],
        "DisclinationLine": line,
        "DisclinationCurve": curves[0],
        "DisclinationEvent": event,
        "PlaneCurve": kestrin.PlaneCurve.from_callable(lambda u: (2 * np.cos(u), np.sin(u)), samples=16,
                                                       period=3.0, features=[1.5]),
        "ConfinedMesh": disc,
        "ConfinedRun": run,
    }


INSTANCES = make_instances()
EMPTY = {
    "empty QField2D": kestrin.QField2D.zeros(2**64 - 1, 0, 1.0),
    "empty ScalarField2D": kestrin.ScalarField2D.zeros(0, 5, 1.0),
    "default params": kestrin.ActiveNematicParams.default_test(),
    "empty BraidWord": kestrin.BraidWord(1, []),
}
ALL = {**INSTANCES, **EMPTY}


def ellipse(u):
    return 2.0 * math.cos(u), math.sin(u)


def nephroid(u):
    """A wall with two cusps, which features="auto" finds."""
    return 3 * math.cos(u) - math.cos(3 * u), 3 * math.sin(u) - math.sin(3 * u)


def make_factories():
    """An instance from every constructor and factory of every class, and from the library
    calls that make one, by "Class.factory" (or "Class from call")."""
    p = kestrin.ActiveNematicParams.default_test()
    p.nx = p.ny = 8
    q = kestrin.QField2D.random_perturbation(8, 8, 1.0, 0.5, 7)
    phi = kestrin.ScalarField2D.uniform(8, 8, 1.0, 0.1)
    v = kestrin.stokes_solve(q, p)
    q3 = kestrin.QField3D.random_perturbation(3, 2, 2, 0.5, 0.3, 5)
    ellipse_points = [ellipse(2 * math.pi * k / 24) for k in range(24)]
    cusped_points = [nephroid(2 * math.pi * k / 64) for k in range(64)]
    frames = [[(0.0, 0.0, 1), (1.0, 1.0, 1)], [(0.6, 0.0, 1), (0.4, 1.0, 1)]]
    curves = {
        "PlaneCurve.epitrochoid": kestrin.PlaneCurve.epitrochoid(2.0, d=0.8, r=6.0),
        "PlaneCurve.from_points": kestrin.PlaneCurve.from_points(ellipse_points),
        "PlaneCurve.from_points features": kestrin.PlaneCurve.from_points(ellipse_points, features=[3.0, 9.5]),
        "PlaneCurve.from_points features=auto": kestrin.PlaneCurve.from_points(cusped_points, features="auto"),
        "PlaneCurve.from_callable": kestrin.PlaneCurve.from_callable(ellipse, 32),
        "PlaneCurve.from_callable features": kestrin.PlaneCurve.from_callable(nephroid, 48, features=[0.0, math.pi]),
        "PlaneCurve.from_callable features=auto": kestrin.PlaneCurve.from_callable(nephroid, 48, features="auto"),
    }
    meshes = {f"ConfinedMesh from confined_mesh({name.split('.')[1]})":
              kestrin.confined_mesh(curves[name], h_bulk=0.6, h_min=0.3, smooth_passes=1)
              for name in ("PlaneCurve.epitrochoid", "PlaneCurve.from_points", "PlaneCurve.from_callable")}
    mesh = INSTANCES["ConfinedMesh"]
    relaxed = kestrin.ConfinedRun(mesh, 4.0, 1.0, 1, wall="freeslip", dt=2e-4, seed=1, picard=2)
    relaxed.relax(2)
    return {
        "ActiveNematicParams": make_params(),
        "ActiveNematicParams.default_test": kestrin.ActiveNematicParams.default_test(),
        "QField2D.zeros": kestrin.QField2D.zeros(3, 4, 0.5),
        "QField2D.uniform": kestrin.QField2D.uniform(3, 4, 0.5, 0.25, -0.0),
        "QField2D.random_perturbation": q,
        "QField2D.from_numpy": INSTANCES["QField2D"],
        "QField2D from run_dry_active_nematic": kestrin.run_dry_active_nematic(q, p, 2, 1)[0],
        "QField2D from run_active_nematic_hydro": kestrin.run_active_nematic_hydro(q, p, 2, 1)[0],
        "QField2D from k0_convolution": kestrin.k0_convolution(q, p),
        "ScalarField2D.zeros": kestrin.ScalarField2D.zeros(3, 4, 0.5),
        "ScalarField2D.uniform": phi,
        "ScalarField2D.from_numpy": INSTANCES["ScalarField2D"],
        "ScalarField2D from run_bech": kestrin.run_bech(q, phi, p, 2, 1)[1],
        "ScalarField2D from ch_step_etd": kestrin.ch_step_etd(phi, q, v, p),
        "VelocityField2D from stokes_solve": v,
        "SnapStats from run_dry_active_nematic": INSTANCES["SnapStats"],
        "BechStats from run_bech": INSTANCES["BechStats"],
        "DefectInfo from scan_defects": INSTANCES["DefectInfo"],
        "ActiveNematicParams3D": make_params3d(),
        "ActiveNematicParams3D.default_test": kestrin.ActiveNematicParams3D.default_test(),
        "QField3D.zeros": kestrin.QField3D.zeros(3, 2, 2, 0.5),
        "QField3D.uniform": kestrin.QField3D.uniform(3, 2, 2, 0.5, 2 / 3, 0.0, 0.1, -1 / 3, -0.0),
        "QField3D.random_perturbation": q3,
        "QField3D.from_numpy": INSTANCES["QField3D"],
        "VelocityField3D.zeros": kestrin.VelocityField3D.zeros(2, 2, 3, 1.5),
        "VelocityField3D.uniform": INSTANCES["VelocityField3D"],
        "VelocityField3D.from_numpy": kestrin.VelocityField3D.from_numpy(INSTANCES["VelocityField3D"].u, 2, 2, 3, 1.5),
        "ScalarField3D.zeros": kestrin.ScalarField3D.zeros(2, 3, 2, 0.25),
        "ScalarField3D.uniform": kestrin.ScalarField3D.uniform(2, 3, 2, 0.25, -0.0),
        "ScalarField3D.from_numpy": INSTANCES["ScalarField3D"],
        "SnapStats3D from run_dry_active_nematic_3d": INSTANCES["SnapStats3D"],
        "BechStats3D from run_bech_3d": INSTANCES["BechStats3D"],
        "DisclinationCurve from disclination_curves": INSTANCES["DisclinationCurve"],
        "ActiveNematicParams.from_dict": kestrin.ActiveNematicParams.from_dict(kestrin.ActiveNematicParams.default_test().to_dict()),
        "SnapStats.from_dict": kestrin.SnapStats.from_dict(INSTANCES["SnapStats"].to_dict()),
        "BechStats.from_dict": kestrin.BechStats.from_dict(INSTANCES["BechStats"].to_dict()),
        "DefectInfo.from_dict": kestrin.DefectInfo.from_dict(INSTANCES["DefectInfo"].to_dict()),
        "ActiveNematicParams3D.from_dict": kestrin.ActiveNematicParams3D.from_dict(kestrin.ActiveNematicParams3D.default_test().to_dict()),
        "SnapStats3D.from_dict": kestrin.SnapStats3D.from_dict(INSTANCES["SnapStats3D"].to_dict()),
        "BechStats3D.from_dict": kestrin.BechStats3D.from_dict(INSTANCES["BechStats3D"].to_dict()),
        "DisclinationLine from the reconstructor": INSTANCES["DisclinationLine"],
        "DisclinationEvent from the reconstructor": INSTANCES["DisclinationEvent"],
        "BraidWord": kestrin.BraidWord(3, [1, -2, 1, 2]),
        "BraidWord.from_frames": kestrin.BraidWord.from_frames(frames),
        **curves,
        **meshes,
        "ConfinedMesh from ConfinedRun.mesh": INSTANCES["ConfinedRun"].mesh,
        "ConfinedRun": kestrin.ConfinedRun(mesh, 4.0, 1.0, 1, seed=3),
        "ConfinedRun stepped": INSTANCES["ConfinedRun"],
        "ConfinedRun freeslip, relaxed": relaxed,
    }


def bits(obj):
    """Everything the object holds, as comparable bits: its pickled state (every member,
    library-only ones included), its repr, and its arrays and attributes as raw bytes."""
    _, (cls, state, arrays) = obj.__reduce__()
    out = [cls, bytes(state), [bytes(a) for a in arrays], repr(obj)]
    for name in dir(obj):
        if name.startswith("_"):
            continue
        v = getattr(obj, name)
        if name == "to_numpy" or not callable(v):
            v = v() if callable(v) else v
            out.append((name, v.tobytes() if isinstance(v, np.ndarray) else repr(v)))
    return out


def test_every_class_of_the_module_is_covered():
    assert sorted(INSTANCES) == sorted(CLASSES)


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
@pytest.mark.parametrize("name", ALL)
def test_pickle_round_trip_is_bit_identical(name, protocol):
    obj = ALL[name]
    back = pickle.loads(pickle.dumps(obj, protocol=protocol))
    assert type(back) is type(obj) and back is not obj
    assert bits(back) == bits(obj)


@pytest.mark.parametrize("name", ALL)
def test_copies_are_independent_and_identical(name):
    obj = ALL[name]
    for c in (copy.copy(obj), copy.deepcopy(obj), copy.deepcopy([obj, obj])[0]):
        assert type(c) is type(obj) and c is not obj
        assert bits(c) == bits(obj)


FACTORIES = make_factories()


def test_every_constructor_and_factory_is_covered():
    published = set()
    for name in CLASSES:
        cls = getattr(kestrin, name)
        if name not in NO_CONSTRUCTOR:
            published.add(name)
        published |= {f"{name}.{f}" for f, v in vars(cls).items() if isinstance(v, staticmethod)}
    made = {key.split(" ")[0] for key in FACTORIES}
    assert published <= made
    assert {type(obj).__name__ for obj in FACTORIES.values()} == set(CLASSES)


@pytest.mark.parametrize("name", FACTORIES)
def test_whatever_made_it_pickles_and_copies_bit_for_bit(name):
    obj = FACTORIES[name]
    bits(obj)  # settles what a read computes on demand (a run's first velocity)
    expected = bits(obj)
    copies = [pickle.loads(pickle.dumps(obj, protocol=p)) for p in range(pickle.HIGHEST_PROTOCOL + 1)]
    for c in copies + [copy.copy(obj), copy.deepcopy(obj)]:
        assert type(c) is type(obj) and c is not obj
        assert bits(c) == expected


def test_copies_do_not_share_storage():
    p = copy.deepcopy(INSTANCES["ActiveNematicParams"])
    p.zeta_eff = 5.0
    with pytest.raises(ValueError, match="dt must be positive"):
        p.zeta_field = np.array([])  # clears the field, then reports the record's own fault
    assert p.zeta_field is None
    assert INSTANCES["ActiveNematicParams"].zeta_eff == 2.0
    assert INSTANCES["ActiveNematicParams"].zeta_field is not None


@pytest.mark.parametrize("name", ["QField2D", "ScalarField2D", "VelocityField2D", "ActiveNematicParams"])
def test_protocol5_sends_arrays_out_of_band(name):
    obj = INSTANCES[name]
    buffers = []
    data = pickle.dumps(obj, protocol=5, buffer_callback=buffers.append)
    assert len(buffers) == 1
    raw = buffers[0].raw()
    assert raw.nbytes >= 8 * 12 and raw.tobytes() not in data
    back = pickle.loads(data, buffers=buffers)
    assert bits(back) == bits(obj)
    with pytest.raises(pickle.UnpicklingError):
        pickle.loads(data)  # the buffers are required


def test_reconstructor_is_private_and_refuses_corrupt_states():
    assert "__reconstruct__" in vars(kestrin) and not hasattr(kestrin, "_reconstruct")
    rebuild, (cls, state, arrays) = INSTANCES["QField2D"].__reduce__()
    assert rebuild is kestrin.__reconstruct__
    corrupt = [
        (cls, state[:-1], arrays),                   # truncated header
        (cls, state + b"\0" * 8, arrays),            # trailing words
        (cls, state, (arrays[0][:-8],)),             # one value short
        (cls, state, (arrays[0][:-1],)),             # not whole float64 values
        (cls, state, ()),                            # array missing
        (cls, state, arrays + (b"",)),               # array in excess
        (kestrin.ScalarField2D, state, arrays),      # another class's state
        (cls, (2**40).to_bytes(8, "little") * 2 + state[16:], arrays),  # grid the values cannot fill
        (kestrin.BraidWord, (3).to_bytes(8, "little") + (1).to_bytes(8, "little") + (5).to_bytes(8, "little"), ()),
        (kestrin.DefectInfo, b"\0" * 24 + (300).to_bytes(8, "little"), ()),
        (kestrin.DisclinationLine, words(0, 3), (b"", b"", b"", b"")),       # no such charge code
        (kestrin.DisclinationLine, words(0, 0), (b"\0" * 16, b"", b"", b"")),  # not whole points
        (kestrin.DisclinationEvent, words(3, 0) + b"\0" * 24, ()),           # no such kind code
        (kestrin.DisclinationCurve, words(2**62), ()),                       # more sites than the state holds
        (kestrin.PlaneCurve, words(3), ()),                                   # no such kind of curve
        (kestrin.PlaneCurve, words(1, fbits(0.0), 2**40), ()),                # more points than the state holds
        (kestrin.PlaneCurve, words(1, fbits(0.0), 3, *map(fbits, (0, 0, 1, 0, 0, 1)), 4, 0, 0, 0, 0), ()),
        (kestrin.PlaneCurve, bytes(INSTANCES["PlaneCurve"].__reduce__()[1][1])[:-8], ()),  # a feature short
        (kestrin.ConfinedMesh, words(0, *map(fbits, (2.0, 0.8, 6.0)), 2_000_000), ()),   # vertices not there
        (kestrin.ConfinedMesh, words(0, *map(fbits, (2.0, 0.8, 6.0)), 0, 8_000_000), ()),  # triangles not there
        (kestrin.ConfinedRun, bytes(INSTANCES["ConfinedRun"].__reduce__()[1][1])[:-8],
         INSTANCES["ConfinedRun"].__reduce__()[1][2]),
    ]
    for args in corrupt:
        with pytest.raises(ValueError, match="^corrupt pickled state of "):
            rebuild(*args)
    with pytest.raises(TypeError):
        rebuild(int, state, arrays)
    with pytest.raises(TypeError):
        rebuild(cls, state, list(arrays))
    with pytest.raises(TypeError):
        rebuild(cls, "text", arrays)


# Counts that claim far more than the state holds: a 24-byte curve state of 2^26 points
# (1 GiB of them) and a mesh state of 8,000,000 triangles. Each is refused before anything is
# sized from it, so the process's peak memory does not move.
CLAIMS = r"""
import resource, struct, kestrin
def words(*v): return b"".join(int(x).to_bytes(8, "little") for x in v)
def f(x): return struct.unpack("<Q", struct.pack("<d", x))[0]
def peak(): return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss  # KiB
before = peak()
for cls, state in [(kestrin.PlaneCurve, words(1, f(0.0), 2**26)),
                   (kestrin.ConfinedMesh, words(0, f(2.0), f(0.8), f(6.0), 3, *[f(0.0)] * 6, 8_000_000))]:
    try:
        kestrin.__reconstruct__(cls, state, ())
        raise SystemExit("accepted a corrupt state")
    except ValueError:
        pass
print(peak() - before)
"""


def test_corrupt_counts_are_refused_before_anything_is_sized_from_them():
    out = subprocess.run([sys.executable, "-c", CLAIMS], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    assert int(out.stdout) < 50_000  # KiB, against the 1 GiB and 192 MB the counts claim
