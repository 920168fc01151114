"""3D BECH model: spectral Stokes, Euler step of Q with advection and
co-rotation, ETD1 Cahn-Hilliard; snapshots off."""
import os

import numpy as np

import kestrin
from cases.reference3d import bech_step

SIZES = [32, 64]


def setup(n):
    p = kestrin.ActiveNematicParams3D.default_test()
    p.nx = p.ny = p.nz = n
    q0 = kestrin.QField3D.random_perturbation(n, n, n, 1.0, 0.1, 7)
    phi0 = kestrin.ScalarField3D.uniform(n, n, n, 1.0, 0.05)
    steps = max(2, int(300_000 / n ** 3))
    return dict(n=n, p=p, q0=q0, phi0=phi0, steps=steps, q0np=q0.q, phi0np=phi0.phi.reshape(n, n, n),
                out=os.path.join(os.path.dirname(__file__), "..", "no-such-dir"))


def run_kestrin(ctx):
    return kestrin.run_bech_3d(ctx["q0"], ctx["phi0"], ctx["p"], ctx["steps"], 0, ctx["out"], False)


def run_numpy(ctx):
    q, phi = ctx["q0np"], ctx["phi0np"]
    for s in range(ctx["steps"]):
        q, phi, _ = bech_step(q, phi, ctx["p"], 1.0, s * ctx["p"].dt)
    return q, phi


def check(ctx):
    q, phi, _ = run_kestrin(ctx)
    wq, wphi = run_numpy(ctx)
    eq = float(np.max(np.abs(q.q - wq)) / np.max(np.abs(wq)))
    ep = float(np.max(np.abs(phi.phi.reshape(wphi.shape) - wphi)) / np.max(np.abs(wphi)))
    return max(eq, ep) < 1e-10, f"{ctx['steps']} steps, max rel diff q {eq:.1e}, phi {ep:.1e}"


def notes(ctx, tk, tn):
    return f"{tk / ctx['steps'] * 1e3:.2f} ms/step vs {tn / ctx['steps'] * 1e3:.2f} ms/step"
