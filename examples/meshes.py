"""Confined meshes: three walls, their meshes and the anchoring they impose.

Meshes an epitrochoid with q = 2.5 (three cusps, rounded), a nephroid with
true cusps sampled by the sharp treatment (`cusp_edge`), and a splined table
of points (a rounded square), and saves examples/out/mesh_<name>.png for each:
the mesh with its wall and the anchored director on the wall, beside a
histogram of triangle angles marked with `min_angle_deg` and the imposed
charge.
"""
import pathlib

import numpy as np

import kestrin

OUT = pathlib.Path(__file__).resolve().parent / "out"


def rounded_square(side=30.0, radius=6.0, per_unit=2.0):
    """A square with rounded corners as a closed table of points."""
    straight = side / 2 - radius
    pts = []
    for k, (cx, cy) in enumerate([(straight, straight), (-straight, straight), (-straight, -straight),
                                  (straight, -straight)]):
        a0 = k * np.pi / 2
        for a in np.linspace(a0, a0 + np.pi / 2, int(per_unit * radius * np.pi / 2), endpoint=False):
            pts.append((cx + radius * np.cos(a), cy + radius * np.sin(a)))
        # the straight side to the next corner
        nx, ny = [(-straight, straight), (-straight, -straight), (straight, -straight), (straight, straight)][k]
        ex, ey = cx + radius * np.cos(a0 + np.pi / 2), cy + radius * np.sin(a0 + np.pi / 2)
        fx, fy = nx + radius * np.cos(a0 + np.pi / 2), ny + radius * np.sin(a0 + np.pi / 2)
        for t in np.linspace(0, 1, int(per_unit * 2 * straight), endpoint=False):
            pts.append((ex + t * (fx - ex), ey + t * (fy - ey)))
    return np.array(pts)


def angles_deg(v, t):
    p = v[t]
    side = np.linalg.norm(p[:, [2, 0, 1]] - p[:, [1, 2, 0]], axis=2)
    a, b, c = side.T
    cosines = [(b * b + c * c - a * a) / (2 * b * c), (c * c + a * a - b * b) / (2 * c * a),
               (a * a + b * b - c * c) / (2 * a * b)]
    return np.degrees(np.arccos(np.clip(np.concatenate(cosines), -1, 1)))


def plot(name, curve, mesh):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    v, t = mesh.vertices, mesh.triangles
    wall, m = v[:mesh.n_boundary], mesh.anchoring_director(1.0)
    charge, worst, over = mesh.imposed_charge(1.0)
    fig, (ax, hx) = plt.subplots(1, 2, figsize=(12, 5.5), gridspec_kw=dict(width_ratios=[1.2, 1]))
    ax.triplot(v[:, 0], v[:, 1], t, lw=0.3, color="0.55")
    s = curve.sample(2000)
    ax.plot(np.append(s[:, 0], s[0, 0]), np.append(s[:, 1], s[0, 1]), color="k", lw=1.0)
    step = max(1, mesh.n_boundary // 80)
    ax.quiver(wall[::step, 0], wall[::step, 1], m[::step, 0], m[::step, 1], color="tab:red", pivot="mid",
              headwidth=0, headlength=0, headaxislength=0, scale=40)
    ax.set_aspect("equal")
    ax.set_title(f"{name}: {mesh.n_vertices} vertices, {mesh.n_triangles} triangles")
    hx.hist(angles_deg(v, t), bins=90, range=(0, 180), color="tab:blue")
    hx.axvline(mesh.min_angle_deg, color="tab:red", ls="--", label=f"min_angle_deg = {mesh.min_angle_deg:.1f}")
    hx.set_xlabel("triangle angle (degrees)")
    hx.set_title(f"imposed charge {charge:.3f} (worst step {worst:.1f} deg, {over} over 90)")
    hx.legend()
    fig.tight_layout()
    OUT.mkdir(exist_ok=True)
    path = OUT / f"mesh_{name}.png"
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return path


def main():
    walls = {
        "epitrochoid": (kestrin.PlaneCurve.epitrochoid(2.5, d=0.8, r=40.0), dict(h_bulk=1.5, h_min=0.3)),
        "nephroid": (kestrin.PlaneCurve.epitrochoid(2.0, d=1.0, r=40.0), dict(h_bulk=1.5, h_min=0.3, cusp_edge=0.4)),
        "table": (kestrin.PlaneCurve.from_points(rounded_square()), dict(h_bulk=1.2, h_min=0.4)),
    }
    for name, (curve, kw) in walls.items():
        mesh = kestrin.confined_mesh(curve, **kw)
        print(f"{curve!r}: {mesh!r}, charge {mesh.imposed_charge(1.0)}")
        print(f"  saved {plot(name, curve, mesh)}")


if __name__ == "__main__":
    main()
