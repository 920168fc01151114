import numpy as np
import pytest

import kestrin


def core_field(nx, ny, ci, cj, charge):
    """Director winding by `charge` (+-1/2) round the centre of plaquette (ci, cj)."""
    i, j = np.meshgrid(np.arange(nx), np.arange(ny), indexing="ij")
    phi = np.arctan2(j - (cj + 0.5), i - (ci + 0.5))
    theta = charge * phi
    q = np.stack([np.cos(2 * theta), np.sin(2 * theta)], axis=-1) * 0.4
    return kestrin.QField2D.from_numpy(q.reshape(-1, 2), nx, ny, 1.0)


def test_defect_info_repr_and_attributes():
    d = kestrin.scan_defects(core_field(8, 8, 3, 5, 0.5))[0]
    assert repr(d) == "DefectInfo(plaquette=(3,5), angle=3.142, charge=1)"
    assert isinstance(d.plaquette, tuple) and isinstance(d.charge_sign, int)
    with pytest.raises(AttributeError):
        d.angle = 0.0
