"""Every 2D callable on grids with no vertex, one vertex or one row, and on a huge
extent times zero: each returns at once, in a child interpreter so that a crash or
a hang fails the test instead of ending the session."""
import json
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import kestrin

HUGE = 2**64 - 1
GRIDS = [(0, 0), (0, 1), (1, 0), (1, 1), (0, 5), (5, 0), (1, 5), (5, 1), (2, 1), (HUGE, 0), (0, HUGE)]

# Run in the child: every callable of the 2D group on the grid (nx, ny); prints one
# JSON line per call with what it returned or raised.
CHILD = textwrap.dedent("""
    import json, pickle, sys
    import numpy as np
    import kestrin as K
    nx, ny = int(sys.argv[1]), int(sys.argv[2])
    p = K.ActiveNematicParams.default_test()
    q = lambda: K.QField2D.zeros(nx, ny, 1.0)
    phi = lambda: K.ScalarField2D.zeros(nx, ny, 1.0)
    calls = {
        "QField2D.uniform": lambda: K.QField2D.uniform(nx, ny, 1.0, 0.1, 0.2).to_numpy().shape,
        "QField2D.random_perturbation": lambda: len(K.QField2D.random_perturbation(nx, ny, 1.0, 0.1, 3)),
        "QField2D.from_numpy": lambda: len(K.QField2D.from_numpy(np.zeros((0, 2)), nx, ny, 1.0)),
        "QField2D methods": lambda: [q().order_param().shape, q().director_angle().shape,
                                     q().mean_order_param(), q().max_norm(), repr(q()), len(q())],
        "ScalarField2D.uniform": lambda: K.ScalarField2D.uniform(nx, ny, 1.0, 2.0).to_numpy().shape,
        "ScalarField2D.from_numpy": lambda: len(K.ScalarField2D.from_numpy(np.zeros(0), nx, ny, 1.0)),
        "ScalarField2D methods": lambda: [phi().mean_value(), phi().variance(), phi().max_value(),
                                          phi().min_value(), phi().mean_gradient_sq(), repr(phi())],
        "run_dry_active_nematic": lambda: len(K.run_dry_active_nematic(q(), p, 2, 1)[1]),
        "run_active_nematic_hydro": lambda: len(K.run_active_nematic_hydro(q(), p, 2, 1)[1]),
        "run_bech": lambda: len(K.run_bech(q(), phi(), p, 2, 1)[2]),
        "stokes_solve": lambda: K.stokes_solve(q(), p).to_numpy().shape,
        "k0_convolution": lambda: len(K.k0_convolution(q(), p)),
        "scan_defects": lambda: K.scan_defects(q()),
        "ch_step_etd": lambda: len(K.ch_step_etd(phi(), q(), K.stokes_solve(q(), p), p)),
        "pickle": lambda: [len(pickle.loads(pickle.dumps(f, protocol=5))) for f in (q(), phi())],
    }
    for name, call in calls.items():
        print(name, file=sys.stderr, flush=True)  # the last name on stderr is the culprit of a crash
        try:
            out = ["ok", repr(call())]
        except Exception as e:
            out = [type(e).__name__, str(e)]
        print(json.dumps([name] + out), flush=True)
""")

NAMES = ["QField2D.uniform", "QField2D.random_perturbation", "QField2D.from_numpy", "QField2D methods",
         "ScalarField2D.uniform", "ScalarField2D.from_numpy", "ScalarField2D methods", "run_dry_active_nematic",
         "run_active_nematic_hydro", "run_bech", "stokes_solve", "k0_convolution", "scan_defects", "ch_step_etd",
         "pickle"]


def grid_id(g):
    return "x".join("huge" if n == HUGE else str(n) for n in g)


@pytest.mark.parametrize("nx, ny", GRIDS, ids=[grid_id(g) for g in GRIDS])
def test_every_2d_callable_returns_on_degenerate_grids(nx, ny):
    try:
        res = subprocess.run([sys.executable, "-c", CHILD, str(nx), str(ny)], capture_output=True, text=True,
                             timeout=120)
    except subprocess.TimeoutExpired as e:
        pytest.fail(f"hang in {e.stderr.decode().split()[-1] if e.stderr else '?'}")
    assert res.returncode == 0, f"crash in {res.stderr.splitlines()[-1:]}: {res.stderr[-2000:]}"
    results = {r[0]: r[1:] for r in map(json.loads, res.stdout.splitlines())}
    assert list(results) == NAMES
    empty = nx * ny == 0
    for name, (status, value) in results.items():
        if name.endswith("from_numpy") and not empty:
            # An empty array fits only an empty grid; the message names the real size.
            assert status == "ValueError" and str(nx * ny) in value, name
        else:
            assert status == "ok", (name, value)
    # Two steps observed every step: three records on any grid.
    for run in ["run_dry_active_nematic", "run_active_nematic_hydro", "run_bech"]:
        assert results[run] == ["ok", "3"]


BIG = 2**64 - 1


@pytest.mark.parametrize("call, message", [
    (lambda: kestrin.QField2D.from_numpy(np.zeros((0, 2)), 2**32, 2**32, 1.0),
     "expected shape (nx*ny (4294967296 x 4294967296), 2), got (0, 2)"),
    (lambda: kestrin.QField2D.from_numpy(np.zeros((1, 2)), BIG, BIG, 1.0),
     f"expected shape (nx*ny ({BIG} x {BIG}), 2), got (1, 2)"),
    (lambda: kestrin.ScalarField2D.from_numpy(np.zeros(0), 2**32, 2**32, 1.0),
     "expected length nx*ny (4294967296 x 4294967296), got 0"),
    (lambda: kestrin.ScalarField2D.from_numpy(np.zeros(3), 2**33, 2**31, 1.0),
     "expected length nx*ny (8589934592 x 2147483648), got 3"),
])
def test_sizes_whose_product_wraps_are_a_shape_mismatch(call, message):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == message


@pytest.mark.parametrize("nx, ny", [(BIG, BIG), (2**32, 2**32), (2**63, 2), (2**32 + 1, 2**32)])
def test_zeta_field_length_against_a_wrapping_product(params, nx, ny):
    params.nx, params.ny = nx, ny
    with pytest.raises(ValueError) as e:
        params.zeta_field = np.ones(1)
    assert str(e.value) == f"zeta_field length 1 must equal nx*ny ({nx} x {ny})"
    assert params.zeta_field is None
    # The record's own check applies the same rule to a field set while the sizes fitted.
    params.nx, params.ny = 2, 2
    params.zeta_field = np.ones(4)
    params.nx, params.ny = nx, ny
    with pytest.raises(ValueError) as e:
        params.validate()
    assert str(e.value) == f"invalid parameter: zeta_field length 4 must equal nx*ny ({nx} x {ny})"


GRIDS3D = [(0, 0, 0), (1, 1, 1), (1, 0, 5), (0, 2, 2), (2, 1, 1), (1, 1, 4), (HUGE, 0, 1), (1, HUGE, 0)]

CHILD3D = textwrap.dedent("""
    import json, pickle, sys, tempfile
    import numpy as np
    import kestrin as K
    nx, ny, nz = map(int, sys.argv[1:4])
    out = tempfile.mkdtemp()
    p = K.ActiveNematicParams3D.default_test()
    p.nx, p.ny, p.nz = nx, ny, nz
    q = lambda: K.QField3D.zeros(nx, ny, nz, 1.0)
    qr = lambda: (K.QField3D.random_perturbation(nx, ny, nz, 1.0, 0.3, 3) if nx * ny * nz else q())
    phi = lambda: K.ScalarField3D.zeros(nx, ny, nz, 1.0)
    calls = {
        "QField3D.uniform": lambda: K.QField3D.uniform(nx, ny, nz, 1.0, 0.1, 0.0, 0.0, -0.05, 0.0).q.shape,
        "QField3D.random_perturbation": lambda: len(K.QField3D.random_perturbation(nx, ny, nz, 1.0, 0.1, 3)),
        "QField3D.from_numpy": lambda: len(K.QField3D.from_numpy(np.zeros((0, 5)), nx, ny, nz, 1.0)),
        "QField3D methods": lambda: [q().scalar_order().shape, q().biaxiality().shape, q().mean_s(),
                                     q().max_norm(), repr(q()), len(q())],
        "QField3D disclinations": lambda: [qr().disclination_magnitude().shape, qr().cos_beta_field().shape,
                                           len(qr().disclination_curves()[0]),
                                           len(qr().disclination_curves(0.0, -1.0)[0])],
        "ScalarField3D methods": lambda: [phi().mean(), phi().max(), phi().phi.shape, repr(phi())],
        "VelocityField3D.uniform": lambda: K.VelocityField3D.uniform(nx, ny, nz, 1.0, (1.0, 0.0, 0.0)).u.shape,
        "VelocityField3D.from_numpy": lambda: len(K.VelocityField3D.from_numpy(np.zeros((0, 3)), nx, ny, nz, 1.0)),
        "ActiveNematicParams3D.to_dict": lambda: [p.to_dict()["nx"], p.to_dict()["nz"], len(p.to_dict())],
        "run_dry_active_nematic_3d": lambda: len(K.run_dry_active_nematic_3d(q(), p, 2, 1, out, False,
                                                                             overwrite=True)[1]),
        "run_bech_3d": lambda: len(K.run_bech_3d(q(), phi(), p, 2, 1, out, False, overwrite=True)[2]),
        "tracked runs": lambda: [len(K.run_dry_active_nematic_3d(qr(), p, 2, 1, out, True, overwrite=True)[1]),
                                 len(K.run_bech_3d(qr(), phi(), p, 2, 1, out, True, overwrite=True)[2])],
        "pickle": lambda: [len(pickle.loads(pickle.dumps(f, protocol=5))) for f in (q(), phi())]
                  + [repr(pickle.loads(pickle.dumps(p, protocol=5))) == repr(p)],
        "VTK files": lambda: [qr().to_vtk(out + "/q.vti"), K.curves_to_vtk(qr().disclination_curves()[0],
                                                                            out + "/c.vtp")],
        "VTK runs": lambda: [len(K.run_dry_active_nematic_3d(qr(), p, 2, 1, out, True, overwrite=True, vtk=True)[1]),
                             len(K.run_bech_3d(qr(), phi(), p, 2, 1, out, True, overwrite=True, vtk=True)[2])],
    }
    for name, call in calls.items():
        print(name, file=sys.stderr, flush=True)
        try:
            res = ["ok", repr(call())]
        except Exception as e:
            res = [type(e).__name__, str(e)]
        print(json.dumps([name] + res), flush=True)
""")


@pytest.mark.parametrize("nx, ny, nz", GRIDS3D, ids=[grid_id(g) for g in GRIDS3D])
def test_every_3d_callable_returns_on_degenerate_grids(nx, ny, nz):
    try:
        res = subprocess.run([sys.executable, "-c", CHILD3D, str(nx), str(ny), str(nz)], capture_output=True,
                             text=True, timeout=120)
    except subprocess.TimeoutExpired as e:
        pytest.fail(f"hang in {e.stderr.decode().split()[-1] if e.stderr else '?'}")
    assert res.returncode == 0, f"crash in {res.stderr.splitlines()[-1:]}: {res.stderr[-2000:]}"
    results = {r[0]: r[1:] for r in map(json.loads, res.stdout.splitlines())}
    empty = nx * ny * nz == 0
    beyond_numpy = max(nx, ny, nz) > 2**63 - 1
    for name, (status, value) in results.items():
        if name.endswith("from_numpy") and not empty:
            assert status == "ValueError", name
        elif name.endswith("uniform") and beyond_numpy:
            # Such a grid is empty, but NumPy cannot shape an (nx, ny, nz, C) array of it.
            assert (status, value) == ("ValueError", f"grid extent {HUGE} is beyond the largest NumPy array "
                                       "dimension"), name
        else:
            assert status == "ok", (name, value)
    # Two steps observed every step: two records (the initial state is not a snapshot).
    assert results["run_dry_active_nematic_3d"] == ["ok", "2"]
    assert results["run_bech_3d"] == ["ok", "2"]


@pytest.mark.parametrize("call, message", [
    (lambda: kestrin.QField3D.from_numpy(np.zeros((0, 5)), 2**32, 2**32, 1, 1.0),
     "expected shape (nx*ny*nz (4294967296 x 4294967296 x 1), 5), got (0, 5)"),
    (lambda: kestrin.ScalarField3D.from_numpy(np.zeros(3), BIG, 2, 1, 1.0),
     f"expected array of length nx*ny*nz ({BIG} x 2 x 1), got 3"),
    (lambda: kestrin.ScalarField3D.from_numpy(np.zeros(1), BIG, 0, 7, 1.0), "expected array of length 0, got 1"),
])
def test_3d_sizes_whose_product_wraps_are_a_shape_mismatch(call, message):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == message
