"""An active nematic confined in a nephroid, with a no-slip and a free-slip wall.

Meshes the nephroid (an epitrochoid with two cusps, rounded by d < 1), starts
two runs from the same random field (seed 1), one per wall condition, and
steps them until defects have formed and moved. Saves to examples/out/:

- confined_director.png: the director on the mesh as short segments coloured
  by the order parameter S, the wall, and the +1/2 and -1/2 defects;
- confined_flow.png: the speed with streamlines, and the level lines of the
  stream function;
- confined_stats.png: defect counts, peak speed, median S and the largest
  change of Q per step over time, for both walls.

When a run runs away, its failed state is saved to
examples/out/confined_<wall>_failed.npz (Q, positions, triangles and the
diagnostic) and the script goes on with the other wall. `--quick` meshes a
smaller nephroid and takes a few steps (a test runs it); the full run takes a
couple of minutes.
"""
import importlib.util
import argparse
import pathlib
import time

import numpy as np

import kestrin

# A progress bar when the optional tqdm package is there.
HAVE_TQDM = importlib.util.find_spec("tqdm") is not None

OUT = pathlib.Path(__file__).resolve().parent / "out"
WALLS = ("noslip", "freeslip")


def setup(quick):
    if quick:
        return dict(r=24.0, h_bulk=1.5, h_min=0.5, active_length=6.0, steps=40, every=10)
    return dict(r=60.0, h_bulk=1.5, h_min=0.3, active_length=8.0, steps=10000, every=250)


def simulate(mesh, wall, cfg, out):
    run = kestrin.ConfinedRun(mesh, active_length=cfg["active_length"], coherence_length=1.0, resolution=1,
                              wall=wall, seed=1)
    history = [run.stats()]
    t0 = time.perf_counter()
    try:
        while run.n_steps < cfg["steps"]:
            run.step(cfg["every"], progress=HAVE_TQDM)
            history.append(run.stats())
    except RuntimeError as failure:
        path = out / f"confined_{wall}_failed.npz"
        np.savez(path, q=run.q, vertices=mesh.vertices, triangles=mesh.triangles, message=str(failure))
        print(f"{wall}: {failure}\n  failed state saved to {path}")
    s = history[-1]
    print(f"{wall:8s} {run.n_steps} steps in {time.perf_counter() - t0:.1f} s: "
          f"{s['n_plus']} +1/2, {s['n_minus']} -1/2, speed_max {s['speed_max']:.3g}, "
          f"s_median {s['s_median']:.3f}")
    return run, history


def director_picture(plt, run, mesh, path):
    from matplotlib.collections import LineCollection
    v, th, s = mesh.vertices, run.director_angle, run.order_parameter
    half = 0.45 * mesh.max_edge
    d = half * np.stack([np.cos(th), np.sin(th)], axis=1)
    segments = np.stack([v - d, v + d], axis=1)
    fig, ax = plt.subplots(figsize=(7.5, 7), constrained_layout=True)
    lines = LineCollection(segments, array=s, cmap="viridis", linewidths=0.8)
    ax.add_collection(lines)
    fig.colorbar(lines, ax=ax, label="S", shrink=0.8)
    wall = v[mesh.boundary_vertices]
    ax.plot(*np.vstack([wall, wall[:1]]).T, color="k", lw=1.2)
    for x, y, c in run.defects():
        ax.plot(x, y, "o" if c > 0 else "^", ms=8, mfc="none", mec="tab:red" if c > 0 else "tab:blue", mew=2)
    ax.set_aspect("equal")
    ax.set_title(f"director, {run.wall}, t = {run.time:.4f} (o +1/2, ^ -1/2)")
    fig.savefig(path, dpi=130)
    plt.close(fig)


def flow_picture(plt, run, mesh, path):
    import matplotlib.tri as mtri
    v = mesh.vertices
    tri = mtri.Triangulation(v[:, 0], v[:, 1], mesh.triangles)
    u, psi = run.velocity, run.stream_function
    speed = np.hypot(u[:, 0], u[:, 1])
    fig, (a1, a2) = plt.subplots(1, 2, figsize=(13, 6), constrained_layout=True)
    im = a1.tripcolor(tri, speed, shading="gouraud", cmap="magma")
    fig.colorbar(im, ax=a1, label="|u|", shrink=0.8)
    # streamlines on a grid, the velocity interpolated linearly inside the triangles
    xs = np.linspace(v[:, 0].min(), v[:, 0].max(), 160)
    ys = np.linspace(v[:, 1].min(), v[:, 1].max(), 160)
    gx, gy = np.meshgrid(xs, ys)
    ux = mtri.LinearTriInterpolator(tri, u[:, 0])(gx, gy)
    uy = mtri.LinearTriInterpolator(tri, u[:, 1])(gx, gy)
    a1.streamplot(xs, ys, ux.filled(np.nan), uy.filled(np.nan), color="w", density=1.4, linewidth=0.6)
    a1.set_title(f"speed and streamlines ({run.wall})")
    a2.tricontour(tri, psi, levels=24, cmap="coolwarm", linewidths=0.9)
    wall = v[mesh.boundary_vertices]
    for ax in (a1, a2):
        ax.plot(*np.vstack([wall, wall[:1]]).T, color="k", lw=1.0)
        ax.set_aspect("equal")
    a2.set_title("stream function, level lines")
    fig.savefig(path, dpi=120)
    plt.close(fig)


def stats_picture(plt, histories, path):
    fig, axes = plt.subplots(2, 2, figsize=(11, 7), constrained_layout=True, sharex=True)
    panels = [("defects (+1/2 and -1/2)", lambda s: s["n_plus"] + s["n_minus"]),
              ("speed_max", lambda s: s["speed_max"]), ("s_median", lambda s: s["s_median"]),
              ("worst_dq", lambda s: s["worst_dq"])]
    for ax, (title, read) in zip(axes.flat, panels):
        for wall, history in histories.items():
            later = history[1:] if title == "worst_dq" else history  # no change before the first step
            ax.plot([s["time"] for s in later], [read(s) for s in later], label=wall)
        ax.set_title(title)
    axes[0, 0].set_yscale("log")
    axes[1, 1].set_yscale("log")
    axes[0, 0].legend()
    for ax in axes[1]:
        ax.set_xlabel("time")
    fig.savefig(path, dpi=120)
    plt.close(fig)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="a small mesh and a few steps")
    parser.add_argument("--out", type=pathlib.Path, default=OUT, help="where to save (default examples/out)")
    args = parser.parse_args(argv)
    cfg = setup(args.quick)
    args.out.mkdir(parents=True, exist_ok=True)
    curve = kestrin.PlaneCurve.epitrochoid(q=2.0, d=0.9, r=cfg["r"])
    mesh = kestrin.confined_mesh(curve, h_bulk=cfg["h_bulk"], h_min=cfg["h_min"])
    print(mesh)
    runs, histories = {}, {}
    for wall in WALLS:
        runs[wall], histories[wall] = simulate(mesh, wall, cfg, args.out)

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    director_picture(plt, runs["noslip"], mesh, args.out / "confined_director.png")
    flow_picture(plt, runs["noslip"], mesh, args.out / "confined_flow.png")
    stats_picture(plt, histories, args.out / "confined_stats.png")
    print(f"pictures saved to {args.out}")


if __name__ == "__main__":
    main()
