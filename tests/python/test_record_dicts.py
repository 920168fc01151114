"""to_dict() and from_dict() of the records declared by a table: every field by name, the
same bits back, and the constructor's checks on the way in."""
import inspect
import json
import math
import pickle

import numpy as np
import pytest

import kestrin
from conftest import make_params3d


def params2d():
    p = kestrin.ActiveNematicParams.default_test()
    p.nx, p.ny = 2, 3
    p.zeta_field = np.array([0.1, -0.0, 5e-324, 1e308, 2.0, 1 / 3])
    p.noise_amp = 0.1 + 0.2
    return p


def params3d():
    # Fields no constructor argument reaches, set through from_dict itself.
    d = make_params3d(dt=1 / 3, omega_b=-0.0).to_dict()
    return kestrin.ActiveNematicParams3D.from_dict({**d, "floor_override": 7e-310, "kappa_bar_g": -1e-30,
                                                    "disclination_fraction": 0.3})


def stats(out_dir):
    q = kestrin.QField2D.random_perturbation(8, 8, 1.0, 0.5, 7)
    p = kestrin.ActiveNematicParams.default_test()
    p.nx = p.ny = 8
    snap = kestrin.run_dry_active_nematic(q, p, 2, 1)[1][-1]
    bech = kestrin.run_bech(q, kestrin.ScalarField2D.uniform(8, 8, 1.0, 0.1), p, 2, 1)[2][-1]
    q3 = kestrin.QField3D.random_perturbation(6, 6, 6, 1.0, 0.3, 5)
    p3 = make_params3d(nx=6, ny=6, nz=6)
    snap3 = kestrin.run_dry_active_nematic_3d(q3, p3, 1, 1, str(out_dir / "dry"), True)[1][0]
    bech3 = kestrin.run_bech_3d(q3, kestrin.ScalarField3D.zeros(6, 6, 6, 1.0), p3, 1, 1, str(out_dir / "bech"), True)[2][0]
    defect = kestrin.scan_defects(kestrin.QField2D.random_perturbation(16, 16, 1.0, 1.0, 3))[0]
    return [snap, bech, snap3, bech3, defect]


@pytest.fixture(scope="module")
def records(tmp_path_factory):
    out = tmp_path_factory.mktemp("runs")
    (out / "dry").mkdir()
    (out / "bech").mkdir()
    return [params2d(), params3d()] + stats(out)


def test_every_field_round_trips_to_the_bit(records):
    for r in records:
        d = r.to_dict()
        back = type(r).from_dict(d)
        assert pickle.dumps(back) == pickle.dumps(r), type(r).__name__
        # Through JSON text as well (Python's json keeps every float's bits).
        assert pickle.dumps(type(r).from_dict(json.loads(json.dumps(d)))) == pickle.dumps(r)
        assert back.to_dict() == d or any(isinstance(v, float) and math.isnan(v) for v in d.values())


def test_the_dict_names_every_field_with_plain_values(records):
    p2, p3 = records[0], records[1]
    d2 = p2.to_dict()
    # The constructor's arguments in order, then the fields only the library sets.
    assert list(d2)[:21] == list(inspect.signature(kestrin.ActiveNematicParams).parameters)
    assert list(d2)[21:] == ["zeta_field", "screening"]
    assert d2["zeta_field"] == list(p2.zeta_field) and d2["screening"] is None
    assert type(d2["nx"]) is int and type(d2["backflow"]) is bool and type(d2["dt"]) is float
    d3 = p3.to_dict()
    assert list(d3)[-5:] == ["floor_override", "kappa_w", "kappa_bar_g", "epsilon_ch", "disclination_fraction"]
    assert d3["floor_override"] == 7e-310 and make_params3d().to_dict()["floor_override"] is None
    # A nested record's fields sit in its place, as its attributes read.
    snap3 = records[4]
    assert {"n_disclination_lines", "mean_cos_beta", "max_speed"} <= set(snap3.to_dict())
    assert snap3.to_dict()["n_disclination_lines"] == snap3.n_disclination_lines > 0
    assert records[6].to_dict().keys() == {"i", "j", "angle", "charge_sign"}


def test_a_screening_length_set_by_the_library_round_trips():
    d = {**params2d().to_dict(), "screening": 12.5}
    p = kestrin.ActiveNematicParams.from_dict(d)
    assert p.to_dict()["screening"] == 12.5
    with pytest.raises(ValueError, match="screening length must be positive and finite"):
        kestrin.ActiveNematicParams.from_dict({**d, "screening": -1.0})


P3 = make_params3d().to_dict()


@pytest.mark.parametrize("cls, d, exc, match", [
    (kestrin.ActiveNematicParams3D, {k: v for k, v in P3.items() if k != "nz"}, ValueError,
     r"^ActiveNematicParams3D.from_dict: missing field 'nz'$"),
    (kestrin.ActiveNematicParams3D, {**P3, "Pi": 2.0}, ValueError,
     r"^ActiveNematicParams3D.from_dict: unknown field 'Pi'$"),
    (kestrin.ActiveNematicParams3D, {**P3, 1: 2.0}, ValueError, r"unknown field 1$"),
    (kestrin.ActiveNematicParams3D, {**P3, "nx": 4.0}, TypeError, "^argument 'nx': "),
    (kestrin.ActiveNematicParams3D, {**P3, "nx": -1}, OverflowError, "^argument 'nx': "),
    (kestrin.ActiveNematicParams3D, {**P3, "floor_override": "1"}, TypeError, "^argument 'floor_override': "),
    (kestrin.ActiveNematicParams3D, {**P3, "dt": -1.0}, ValueError, "^invalid parameter: dt must be positive$"),
    (kestrin.ActiveNematicParams3D, list(P3.items()), TypeError, "^argument 'd': expected dict, got list$"),
    (kestrin.ActiveNematicParams, {**params2d().to_dict(), "backflow": 1}, TypeError, "^argument 'backflow': "),
    (kestrin.ActiveNematicParams, {**params2d().to_dict(), "zeta_field": [1.0]}, ValueError,
     r"^invalid parameter: zeta_field length 1 must equal nx\*ny = 6$"),
    (kestrin.DefectInfo, {"i": 0, "j": 0, "angle": 1.0, "charge_sign": True}, TypeError, "^argument 'charge_sign': "),
    (kestrin.DefectInfo, {"i": 0, "j": 0, "angle": 1.0, "charge_sign": 128}, OverflowError,
     "^argument 'charge_sign': "),
])
def test_refused_dicts(cls, d, exc, match):
    with pytest.raises(exc, match=match):
        cls.from_dict(d)


def test_the_caller_dict_is_read_from_a_copy():
    class Clearing:
        """A number whose conversion empties the dict that holds it."""
        def __float__(self):
            d.clear()
            return 0.25

    d = {**P3, "dt": Clearing()}
    assert kestrin.ActiveNematicParams3D.from_dict(d).dt == 0.25 and d == {}
