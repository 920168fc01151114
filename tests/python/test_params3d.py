import math

import pytest

import kestrin
from conftest import make_params3d


@pytest.mark.parametrize("overrides, rule", [
    (dict(nx=1, nz=1), "nx must be >= 2"),
    (dict(nz=1), "nz must be >= 2"),
    (dict(dx=0.0), "dx must be positive"),
    (dict(zeta_eff=-0.1), "zeta_eff must be non-negative"),
    (dict(c_landau=0.0), "c_landau must be positive"),
    (dict(noise_amp=-1.0), "noise_amp must be non-negative"),
    (dict(e0=-1.0), "e0 must be non-negative"),
    (dict(xi_l=0.0), "xi_l must be positive"),
    (dict(m_l=-1.0), "m_l must be positive"),
])
def test_constructor_reports_the_first_failed_rule(overrides, rule):
    with pytest.raises(ValueError) as e:
        make_params3d(**overrides)
    assert str(e.value) == "invalid parameter: " + rule


def test_accepted_values_and_none_handling():
    p = make_params3d(zeta_eff=0.0, a_landau=1.0, b_landau=-2.0, dt=float("nan"), epsilon_a=None, e0=None)
    assert p.b_landau == -2.0 and math.isnan(p.dt)
    assert not hasattr(p, "epsilon_a") and not hasattr(p, "e0") and not hasattr(p, "omega_e")
    for name in ("chi_a", "b0", "omega_b", "noise_amp"):
        with pytest.raises(TypeError, match=f"argument '{name}': "):
            make_params3d(**{name: None})
    with pytest.raises(OverflowError):
        make_params3d(nx=-2)


def test_setters_store_without_validating():
    p = kestrin.ActiveNematicParams3D.default_test()
    p.dt = -1.0
    p.nx = 0
    assert p.dt == -1.0 and p.nx == 0
    with pytest.raises(ValueError, match="^invalid parameter: nx must be >= 2$"):
        p.validate()
    with pytest.raises(TypeError, match="^argument 'v': "):
        p.nz = 1.5
    with pytest.raises(OverflowError):
        p.ny = -1
    with pytest.raises(AttributeError):
        p.dx = 2.0
    with pytest.raises(AttributeError):
        del p.dt


def test_preset_and_derived_quantities():
    p = kestrin.ActiveNematicParams3D.default_test()
    assert repr(p) == "ActiveNematicParams3D(nx=16, ny=16, nz=16, zeta_eff=2.0000, a_eff=-1.5000, Pi=2.0000)"
    assert p.validate() is None
    assert (p.nx, p.ny, p.nz, p.lambda_, p.b0, p.omega_b, p.chi_a) == (16, 16, 16, 0.95, 1.0, 1.0, 0.0)
    assert p.defect_length() == math.sqrt(0.5)
    assert (p.pi_number(), p.ch_coherence_length(), p.phi_eq()) == (2.0, 1.0, 1.0)
    p.zeta_eff = 0.0
    assert p.defect_length() == math.inf and p.a_eff() == -0.5
