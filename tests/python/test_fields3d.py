import math

import numpy as np
import pytest

import kestrin
from xoshiro import Xoshiro


def test_uniaxial_observables():
    # Director along x with S = 1: Q = diag(2/3, -1/3, -1/3).
    q = kestrin.QField3D.uniform(4, 4, 4, 1.0, 2 / 3, 0.0, 0.0, -1 / 3, 0.0)
    assert len(q) == 64
    np.testing.assert_allclose(q.scalar_order(), 1.0, rtol=0, atol=1e-15)
    assert np.max(np.abs(q.biaxiality())) < 1e-14
    assert q.mean_s() == pytest.approx(1.0, abs=1e-15)
    assert q.max_norm() == pytest.approx(math.sqrt(2 / 3), rel=1e-15)
    assert repr(q) == "QField3D(nx=4, ny=4, nz=4, dx=1.000, <S>=1.0000)"


def test_biaxial_eigenvalues_against_numpy():
    q = kestrin.QField3D.random_perturbation(3, 4, 5, 0.5, 0.3, 11)
    a = q.q.reshape(-1, 5)
    m = np.stack([np.stack([a[:, 0], a[:, 1], a[:, 2]], -1), np.stack([a[:, 1], a[:, 3], a[:, 4]], -1),
                  np.stack([a[:, 2], a[:, 4], -(a[:, 0] + a[:, 3])], -1)], -2)
    ev = np.linalg.eigvalsh(m)
    np.testing.assert_allclose(q.scalar_order(), 1.5 * ev[:, 2], atol=1e-14)
    np.testing.assert_allclose(q.biaxiality(), ev[:, 1] - ev[:, 0], atol=1e-14)
    np.testing.assert_allclose(q.max_norm(), np.max(np.sqrt(np.einsum("kab,kab->k", m, m) - a[:, 1] ** 2
                                                           - a[:, 2] ** 2 - a[:, 4] ** 2)), rtol=1e-15)


def test_non_finite_vertices_give_nan_observables():
    a = np.zeros((8, 5))
    a[:, 0], a[:, 3] = 2 / 3, -1 / 3
    a[2, 1] = np.nan
    a[5, 4] = np.inf
    q = kestrin.QField3D.from_numpy(a, 2, 2, 2, 1.0)
    s, p = q.scalar_order(), q.biaxiality()
    assert np.isnan(s[[2, 5]]).all() and np.isnan(p[[2, 5]]).all()
    np.testing.assert_allclose(np.delete(s, [2, 5]), 1.0, atol=1e-15)
    assert math.isnan(q.mean_s())
    assert q.max_norm() == math.inf  # NaN skipped, infinity kept


def test_from_numpy_copies_any_strides():
    base = np.arange(2 * 3 * 2 * 10, dtype=float).reshape(12, 10)
    view = base[:, ::2]  # (12, 5), strided
    q = kestrin.QField3D.from_numpy(view, 2, 3, 2, 0.5)
    np.testing.assert_array_equal(q.q, view.reshape(2, 3, 2, 5))
    out = q.q
    out[...] = -1.0
    base[...] = -2.0
    np.testing.assert_array_equal(q.q, np.arange(120, dtype=float).reshape(12, 10)[:, ::2].reshape(2, 3, 2, 5))
    phi = kestrin.ScalarField3D.from_numpy(np.arange(24.0)[::2], 2, 3, 2, 1.0)
    np.testing.assert_array_equal(phi.phi, np.arange(24.0)[::2])


@pytest.mark.parametrize("call, exc, text", [
    (lambda: kestrin.QField3D.from_numpy(np.zeros((64, 4)), 4, 4, 4, 1.0), ValueError,
     "expected shape (64, 5), got (64, 4)"),
    (lambda: kestrin.QField3D.from_numpy(np.zeros(320), 4, 4, 4, 1.0), TypeError, "argument 'arr': "),
    (lambda: kestrin.QField3D.from_numpy(np.zeros((64, 5), np.float32), 4, 4, 4, 1.0), TypeError, "argument 'arr': "),
    (lambda: kestrin.ScalarField3D.from_numpy(np.zeros(10), 2, 2, 2, 1.0), ValueError,
     "expected array of length 8, got 10"),
    (lambda: kestrin.VelocityField3D.uniform(2, 2, 2, 1.0, [1.0, 2.0]), ValueError, "exactly three floats"),
    (lambda: kestrin.QField3D.zeros(2 ** 40, 2 ** 40, 2, 1.0), MemoryError, ""),
    # A size that does not fit is a shape mismatch, found before anything is allocated.
    (lambda: kestrin.QField3D.from_numpy(np.zeros((0, 5)), 2 ** 40, 2 ** 40, 2, 1.0), ValueError,
     "expected shape (nx*ny*nz (1099511627776 x 1099511627776 x 2), 5), got (0, 5)"),
    (lambda: kestrin.QField3D.zeros(-1, 2, 2, 1.0), OverflowError, ""),
])
def test_refused_inputs(call, exc, text):
    with pytest.raises(exc) as e:
        call()
    assert text in str(e.value)


def test_random_perturbation_is_seeded_xoshiro():
    amp, seed = 0.25, 123456789
    q = kestrin.QField3D.random_perturbation(2, 3, 2, 1.0, amp, seed)
    g = Xoshiro(seed)
    want = [(2 * amp) * ((g.next() >> 12) * 2.0 ** -52) - amp for _ in range(12 * 5)]
    np.testing.assert_array_equal(q.q.ravel(), want)
    again = kestrin.QField3D.random_perturbation(2, 3, 2, 1.0, amp, seed)
    np.testing.assert_array_equal(q.q, again.q)
    assert np.all(q.q >= -amp) and np.all(q.q < amp)


@pytest.mark.parametrize("amp", [0.0, -1e-3, float("nan"), float("inf"), 1e308])
def test_random_perturbation_refuses_unusable_amplitudes(amp):
    with pytest.raises(ValueError, match="amplitude must be positive with 2\\*amplitude finite"):
        kestrin.QField3D.random_perturbation(2, 2, 2, 1.0, amp, 1)


def test_scalar_and_velocity_fields():
    a = np.array([1.0, np.nan, 3.0, -2.0, 0.5, 0.0, 2.0, 1.0])
    phi = kestrin.ScalarField3D.from_numpy(a, 2, 2, 2, 1.0)
    assert phi.max() == 3.0
    assert repr(kestrin.ScalarField3D.uniform(1, 2, 3, 0.25, 2.0)) == \
        "ScalarField3D(nx=1, ny=2, nz=3, dx=0.250, mean=2.0000)"
    empty = kestrin.ScalarField3D.zeros(0, 3, 3, 1.0)
    assert len(empty) == 0 and math.isnan(empty.mean()) and empty.max() == -math.inf
    assert math.isnan(kestrin.QField3D.zeros(3, 0, 2, 1.0).mean_s())
    assert kestrin.QField3D.zeros(3, 0, 2, 1.0).max_norm() == 0.0
    v = kestrin.VelocityField3D.uniform(2, 3, 4, 1.0, np.array([1.0, -2.0, 0.5]))
    assert v.u.shape == (2, 3, 4, 3) and len(v) == 24
    np.testing.assert_array_equal(v.u[1, 2, 3], [1.0, -2.0, 0.5])
    assert repr(v) == "VelocityField3D(nx=2, ny=3, nz=4, dx=1.000)"
