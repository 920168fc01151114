"""SHA-256 digests of the 3D runs, the disclination lines, the mesher and the confined run.

The companion of digests2d.py for everything beyond the 2D grids: run it before
and after a refactor on the same machine and compare the lines.

    python benchmarks/digests_more.py > before.txt
    ... change, rebuild ...
    python benchmarks/digests_more.py | diff before.txt -

Inputs: both 3D runs with and without noise on odd and even grids, the lines of a
coarsened 3D field, meshes of a closed-form and a splined wall with and without
corner features, and confined runs of both walls (steps, relaxation, a reset).
"""
import hashlib
import os
import sys
import tempfile

import numpy as np

import kestrin


def digest(*parts):
    h = hashlib.sha256()
    for p in parts:
        if isinstance(p, np.ndarray):
            h.update(np.ascontiguousarray(p).tobytes())
            h.update(repr((p.dtype.str, p.shape)).encode())
        elif isinstance(p, (list, tuple)):
            for x in p:
                h.update(digest(x).encode())
        elif isinstance(p, float):
            h.update(p.hex().encode())
        else:
            h.update(repr(p).encode())
    return h.hexdigest()[:16]


def record(r):
    """Every float attribute of a stats record, as exact hex."""
    names = sorted(n for n in dir(r) if not n.startswith("_") and isinstance(getattr(r, n), float))
    return [(n, getattr(r, n).hex()) for n in names]


def files(where):
    """The snapshot .npy files a run wrote, by name and bytes (stats.json holds timings too)."""
    names = sorted(n for n in os.listdir(where) if n.endswith(".npy"))
    return digest([(n, open(os.path.join(where, n), "rb").read()) for n in names])


def runs3d(out):
    with tempfile.TemporaryDirectory() as tmp:
        for name, n, noise in (("even", 12, 0.0), ("odd", 9, 0.02)):
            p = kestrin.ActiveNematicParams3D.default_test()
            p.nx, p.ny, p.nz = n, n + 2, n - 1
            p.noise_amp = noise
            q0 = kestrin.QField3D.random_perturbation(p.nx, p.ny, p.nz, 1.0, 0.2, 3)
            where = os.path.join(tmp, f"dry_{name}")
            os.makedirs(where)
            q, st = kestrin.run_dry_active_nematic_3d(q0, p, 12, 4, where, False)
            out.append(f"dry3d   {name:<6} {digest(q.q, [record(s) for s in st])} files {files(where)}")
            phi0 = kestrin.ScalarField3D.from_numpy(0.1 * np.cos(0.4 * np.arange(p.nx * p.ny * p.nz)), p.nx, p.ny,
                                                    p.nz, 1.0)
            where = os.path.join(tmp, f"bech_{name}")
            os.makedirs(where)
            q, phi, st = kestrin.run_bech_3d(q0, phi0, p, 6, 2, where, False)
            out.append(f"bech3d  {name:<6} {digest(q.q, phi.phi, [record(s) for s in st])} files {files(where)}")
    p = kestrin.ActiveNematicParams3D.default_test()
    p.nx = p.ny = p.nz = 24
    with tempfile.TemporaryDirectory() as tmp:
        q, _ = kestrin.run_dry_active_nematic_3d(kestrin.QField3D.random_perturbation(24, 24, 24, 1.0, 0.3, 5), p,
                                                  60, 0, tmp, False)
    out.append(f"lines   mag    {digest(q.disclination_magnitude())}")
    curves, level = q.disclination_curves()
    out.append(f"lines   curves {digest([(c.points, c.cos_beta, c.curvatures, c.torsions) for c in curves], level)} "
               f"({len(curves)} curves)")


def meshes(out):
    table = np.array([[np.cos(t) * (10 + np.cos(5 * t)), np.sin(t) * (10 + np.cos(5 * t))]
                      for t in np.linspace(0, 2 * np.pi, 40, endpoint=False)])
    curves = [("nephroid", kestrin.PlaneCurve.epitrochoid(q=2.0, d=0.85, r=20.0), {}),
              ("trochoid", kestrin.PlaneCurve.epitrochoid(q=2.5, d=0.6, r=15.0), {"cusp_edge": 0.5}),
              ("table", kestrin.PlaneCurve.from_points(table), {}),
              ("features", kestrin.PlaneCurve.from_points(table, features="auto"), {})]
    made = {}
    for name, c, kw in curves:
        m = kestrin.confined_mesh(c, h_bulk=1.2, h_min=0.4, seed=3, **kw)
        made[name] = m
        out.append(f"mesh    {name:<9} {digest(m.vertices, m.triangles, m.boundary_normals)} ({m.n_vertices} vertices)")
    return made


def confined(out, mesh):
    for wall in ("noslip", "freeslip"):
        run = kestrin.ConfinedRun(mesh, active_length=8.0, coherence_length=1.0, resolution=1, seed=2, wall=wall)
        run.step(15)
        out.append(f"confined {wall:<8} step  {digest(run.q, run.velocity, sorted(run.stats().items()))}")
        run.relax(3)
        out.append(f"confined {wall:<8} relax {digest(run.q, run.free_energy())}")
        run.reset(5)
        run.step(4)
        out.append(f"confined {wall:<8} reset {digest(run.q, run.velocity)}")


def main():
    out = []
    runs3d(out)
    made = meshes(out)
    confined(out, made["nephroid"])
    print(f"# OMP_NUM_THREADS={os.environ.get('OMP_NUM_THREADS', '(unset)')}")
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
