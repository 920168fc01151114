"""Pickling and copying of every class: all protocols, out-of-band buffers, bit-identical
round trips of records that validation would refuse, and refused corrupt states."""
import copy
import pickle

import numpy as np
import pytest

import kestrin
from published import CLASSES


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
    _, snaps3 = kestrin.run_dry_active_nematic_3d(q3r, small3, 2, 1, "/nonexistent-dir", False)
    _, _, bech3 = kestrin.run_bech_3d(q3r, kestrin.ScalarField3D.uniform(4, 4, 4, 1.0, 0.1), small3, 2, 1,
                                      "/nonexistent-dir", False)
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
