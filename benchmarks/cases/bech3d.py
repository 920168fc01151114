"""3D BECH model: spectral Stokes, Euler step of Q with advection and
co-rotation, ETD1 Cahn-Hilliard; snapshots off.

The NumPy baseline is the step a user would write for speed (bech3d_rfft.py:
real transforms on the stored five components, factors made once). The
check also holds kestrin against the plain full-tensor step with complex
transforms (reference3d.bech_step), written independently from the
equations."""
import os
import tempfile
import time

import numpy as np

import kestrin
from cases.bech3d_rfft import RealTransformStep
from cases.reference3d import bech_step

SIZES = [32, 96]


def setup(n):
    p = kestrin.ActiveNematicParams3D.default_test()
    p.nx = p.ny = p.nz = n
    q0 = kestrin.QField3D.random_perturbation(n, n, n, 1.0, 0.1, 7)
    phi0 = kestrin.ScalarField3D.uniform(n, n, n, 1.0, 0.05)
    steps = max(6, int(300_000 / n ** 3))
    return dict(n=n, p=p, q0=q0, phi0=phi0, steps=steps, q0np=q0.q, phi0np=phi0.phi.reshape(n, n, n),
                stepper=RealTransformStep((n, n, n), p, 1.0),
                out=tempfile.mkdtemp(prefix="kestrin-bench-"))  # stats.json and params.json, replaced by each call


def run_kestrin(ctx):
    return kestrin.run_bech_3d(ctx["q0"], ctx["phi0"], ctx["p"], ctx["steps"], 0, ctx["out"], False, overwrite=True)


def run_numpy(ctx):
    q, phi, step = ctx["q0np"], ctx["phi0np"], ctx["stepper"]
    for s in range(ctx["steps"]):
        q, phi, _ = step(q, phi, s * ctx["p"].dt)
    return q, phi


def run_complex(ctx):
    q, phi = ctx["q0np"], ctx["phi0np"]
    for s in range(ctx["steps"]):
        q, phi, _ = bech_step(q, phi, ctx["p"], 1.0, s * ctx["p"].dt)
    return q, phi


def max_rel(a, b):
    return float(np.max(np.abs(a - b)) / np.max(np.abs(b)))


def check(ctx):
    q, phi, _ = run_kestrin(ctx)
    kq, kphi = q.q, phi.phi.reshape(ctx["phi0np"].shape)
    wq, wphi = run_numpy(ctx)
    cq, cphi = run_complex(ctx)
    eq, ep = max_rel(kq, wq), max_rel(kphi, wphi)
    cq_err, cp_err = max_rel(kq, cq), max_rel(kphi, cphi)
    ok = max(eq, ep, cq_err, cp_err) < 1e-10
    return ok, (f"{ctx['steps']} steps, max rel diff q {eq:.1e}, phi {ep:.1e} "
                f"(complex-transform reference: q {cq_err:.1e}, phi {cp_err:.1e})")


def run_seconds(ctx, steps):
    t0 = time.perf_counter()
    kestrin.run_bech_3d(ctx["q0"], ctx["phi0"], ctx["p"], steps, 0, ctx["out"], False, overwrite=True)
    return time.perf_counter() - t0


def step_seconds(ctx, tk, rounds=5):
    """Per step beyond a one-step run (which holds the run's one-time setup: the fields copied in and out, the
    workspaces made and first touched, the first flow): runs of one step and of all steps, interleaved, best of
    each. At 96^3 the setup costs several steps, so the two are timed side by side rather than taken from tk."""
    if "per_step" not in ctx:
        one, full = float("inf"), float("inf")
        for _ in range(rounds):
            one = min(one, run_seconds(ctx, 1))
            full = min(full, run_seconds(ctx, ctx["steps"]))
        ctx["one_step"], ctx["per_step"] = one, (full - one) / (ctx["steps"] - 1)
    return ctx["per_step"]


def notes(ctx, tk, tn):
    t0 = time.perf_counter()
    run_complex(ctx)
    tc = time.perf_counter() - t0
    s = ctx["steps"]
    per, np_per = step_seconds(ctx, tk), tn / s
    return (f"{per * 1e3:.2f} ms/step beyond a one-step run ({ctx['one_step'] * 1e3:.1f} ms) vs NumPy "
            f"{np_per * 1e3:.2f} ms/step: {np_per / per:.1f}x per step; complex-transform NumPy, one pass: "
            f"{tc / s * 1e3:.2f} ms/step")
