"""SHA-256 digests of every 2D run and building block on a fixed set of inputs.

Refactoring the kernels must not change a single bit of their results. Run this
before and after a change on the same machine and compare the lines:

    python benchmarks/digests2d.py > before.txt
    ... change, rebuild ...
    python benchmarks/digests2d.py | diff before.txt -

The inputs cover noise on and off, backflow, a spatial activity field, odd and
one-row grids, and spacings whose reciprocals are and are not exact. The FFT
library picks its code paths by processor, so digests are comparable only on
one machine.
"""
import hashlib
import os
import sys

import numpy as np

import kestrin


def digest(*parts):
    h = hashlib.sha256()
    for p in parts:
        if isinstance(p, np.ndarray):
            h.update(np.ascontiguousarray(p, dtype=np.float64).tobytes())
        elif isinstance(p, (list, tuple)):
            for x in p:
                h.update(repr(x).encode())
        else:
            h.update(repr(p).encode())
    return h.hexdigest()[:16]


def stats_tuple(s):
    names = [n for n in ("time", "mean_s", "n_defects", "n_plus", "n_minus", "defect_density", "mean_phi",
                         "phi_variance", "mean_grad_phi_sq") if hasattr(s, n)]
    return tuple(float(getattr(s, n)).hex() for n in names)


def params(nx, ny, dx=1.0, noise=0.0, backflow=False, zeta_field=False):
    p = kestrin.ActiveNematicParams(nx, ny, dx, 0.01, 1.0, 1.0, 2.0, 1.0, -0.5, 1.0, 0.7, 1.0, 1.0, 1.5,
                                    noise_amp=noise, backflow=backflow)
    if zeta_field:
        x = np.arange(nx * ny, dtype=np.float64)
        p.zeta_field = 2.0 + 0.5 * np.sin(0.37 * x)
    return p


CASES = [
    # (name, nx, ny, dx, noise, backflow, zeta_field)
    ("square", 32, 32, 1.0, 0.0, False, False),
    ("noisy", 24, 40, 1.0, 0.05, False, False),
    ("backflow", 32, 24, 0.75, 0.0, True, False),
    ("zeta", 20, 20, 1.0, 0.0, False, True),
    ("odd", 17, 9, 0.5, 0.02, True, False),
    ("tworow", 2, 16, 1.0, 0.0, False, False),
    ("tiny", 3, 3, 1.0, 0.01, False, False),
]


def main():
    out = []
    for name, nx, ny, dx, noise, backflow, zeta in CASES:
        p = params(nx, ny, dx, noise, backflow, zeta)
        q0 = kestrin.QField2D.random_perturbation(nx, ny, dx, 0.3, 11)
        phi0 = kestrin.ScalarField2D.from_numpy(np.cos(0.3 * np.arange(nx * ny)) * 0.2, nx, ny, dx)
        q, st = kestrin.run_dry_active_nematic(q0, p, 40, 10)
        out.append(f"dry   {name:<9} {digest(q.to_numpy(), [stats_tuple(s) for s in st])}")
        q, st = kestrin.run_active_nematic_hydro(q0, p, 20, 5)
        out.append(f"hydro {name:<9} {digest(q.to_numpy(), [stats_tuple(s) for s in st])}")
        q, phi, st = kestrin.run_bech(q0, phi0, p, 12, 4)
        out.append(f"bech  {name:<9} {digest(q.to_numpy(), phi.to_numpy(), [stats_tuple(s) for s in st])}")
        v = kestrin.stokes_solve(q0, p)
        out.append(f"stokes {name:<8} {digest(v.to_numpy())}")
        out.append(f"k0    {name:<9} {digest(kestrin.k0_convolution(q0, p).to_numpy())}")
        out.append(f"ch    {name:<9} {digest(kestrin.ch_step_etd(phi0, q0, v, p).to_numpy())}")
        d = kestrin.scan_defects(q, 1.0)
        out.append(f"scan  {name:<9} {digest([(x.plaquette, x.angle.hex(), x.charge_sign) for x in d])}")
    # A coarsening field with many defects, for the scan and the dry step at size.
    p = params(128, 96)
    q, _ = kestrin.run_dry_active_nematic(kestrin.QField2D.random_perturbation(128, 96, 1.0, 0.3, 5), p, 30, 0)
    out.append(f"dry   large     {digest(q.to_numpy())}")
    d = kestrin.scan_defects(q)
    out.append(f"scan  large     {digest([(x.plaquette, x.angle.hex(), x.charge_sign) for x in d])} ({len(d)} defects)")
    print(f"# OMP_NUM_THREADS={os.environ.get('OMP_NUM_THREADS', '(unset)')}")
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
