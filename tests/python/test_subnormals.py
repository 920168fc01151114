"""Runs flush subnormal numbers (below about 2.2e-308) to zero while they step,
so a field decaying towards the isotropic state does not slow down by an order
of magnitude once it gets there; the caller's floating-point state is restored
afterwards."""
import numpy as np
import pytest

import kestrin


def subnormal_q(nx, ny):
    values = 1e-310 * np.cos(0.7 * np.arange(2 * nx * ny)).reshape(nx * ny, 2)
    return kestrin.QField2D.from_numpy(values, nx, ny, 1.0)


def subnormal_arithmetic_survives():
    tiny = float(np.float64(1e-310))
    return tiny / 2.0 > 0.0 and np.float64(tiny) * np.float64(0.5) > 0.0


RUNS = {
    "dry": lambda q, p: kestrin.run_dry_active_nematic(q, p, 3, 0)[0],
    "hydro": lambda q, p: kestrin.run_active_nematic_hydro(q, p, 3, 0)[0],
    "bech": lambda q, p: kestrin.run_bech(
        q, kestrin.ScalarField2D.from_numpy(0.1 + 0.01 * np.sin(np.arange(q.nx * q.ny)), q.nx, q.ny, 1.0), p, 3, 0)[0],
}


@pytest.mark.parametrize("run", sorted(RUNS))
@pytest.mark.parametrize("nx, ny", [(8, 8), (64, 40)])
def test_a_subnormal_state_steps_as_zero_and_the_caller_keeps_subnormals(run, nx, ny):
    p = kestrin.ActiveNematicParams.default_test()
    p.nx, p.ny = nx, ny
    q = RUNS[run](subnormal_q(nx, ny), p)
    # Every subnormal operand reads as zero, and zero is a fixed point.
    assert not np.any(q.to_numpy())
    assert subnormal_arithmetic_survives()


def subnormal_q3d(nx, ny, nz):
    values = 1e-310 * np.cos(0.7 * np.arange(5 * nx * ny * nz)).reshape(nx * ny * nz, 5)
    return kestrin.QField3D.from_numpy(values, nx, ny, nz, 1.0)


RUNS3D = {
    "dry3d": lambda q, p, out: kestrin.run_dry_active_nematic_3d(q, p, 3, 0, out, False)[0],
    "bech3d": lambda q, p, out: kestrin.run_bech_3d(
        q, kestrin.ScalarField3D.from_numpy(0.1 + 0.01 * np.sin(np.arange(len(q))), q.nx, q.ny, q.nz, 1.0), p, 3, 0,
        out, False)[0],
}


# The larger grid is shared over the helper threads, which take the caller's
# floating-point state for their chunks.
@pytest.mark.parametrize("run", sorted(RUNS3D))
@pytest.mark.parametrize("nx, ny, nz", [(4, 4, 4), (24, 20, 16)])
def test_a_subnormal_3d_state_steps_as_zero_and_the_caller_keeps_subnormals(tmp_path, run, nx, ny, nz):
    p = kestrin.ActiveNematicParams3D.default_test()
    p.nx, p.ny, p.nz = nx, ny, nz
    q = RUNS3D[run](subnormal_q3d(nx, ny, nz), p, str(tmp_path))
    assert not np.any(q.q)
    assert subnormal_arithmetic_survives()
