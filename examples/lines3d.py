"""Disclination lines in 3D: a 32^3 dry active nematic run with line tracking.

Every snapshot reads the disclination lines off the disclination density
tensor and records their count, length and mean geometry. At the end the
final field is read again at the run's last threshold, and the curves are
drawn in 3D, coloured once by cos(beta) (+1 a +1/2 wedge, -1 a -1/2 wedge,
0 a twist) and once by the local curvature of the line. The figure goes to
examples/out/lines3d.png.
"""
import importlib.util
import pathlib

import numpy as np

import kestrin

# A progress bar when the optional tqdm package is there.
HAVE_TQDM = importlib.util.find_spec("tqdm") is not None

OUT = pathlib.Path(__file__).resolve().parent / "out"


def main():
    n = 32
    p = kestrin.ActiveNematicParams3D.default_test()
    p.nx = p.ny = p.nz = n
    q0 = kestrin.QField3D.random_perturbation(n, n, n, p.dx, 0.05, 7)
    run_dir = OUT / "lines3d"
    run_dir.mkdir(parents=True, exist_ok=True)  # the run writes into an existing directory only
    q, stats = kestrin.run_dry_active_nematic_3d(q0, p, 1500, 300, str(run_dir), True, overwrite=True,
                                                 progress=HAVE_TQDM)
    print(" time   lines loops   length   threshold  <kappa>  <H_tube>  <cos beta>")
    for s in stats:
        print(f"{s.time:5.1f} {s.n_disclination_lines:7d} {s.n_disclination_loops:5d} {s.total_line_length:8.1f}"
              f" {s.disclination_threshold:11.4e} {s.mean_line_curvature:8.4f} {s.mean_surface_mean_curvature:9.4f}"
              f" {s.mean_cos_beta:+10.3f}")

    # The same reading as the last record: at its threshold, the curves it counted.
    curves, threshold = q.disclination_curves(floor=stats[-1].disclination_threshold)
    assert threshold == stats[-1].disclination_threshold and len(curves) == stats[-1].n_disclination_lines
    for c in curves[:5]:
        print(c)

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig = plt.figure(figsize=(12, 5.5), constrained_layout=True)
    panels = [("cos(beta)", lambda c: c.cos_beta, "coolwarm", (-1.0, 1.0)),
              ("line curvature", lambda c: c.curvatures, "viridis", None)]
    for k, (label, value, cmap, limits) in enumerate(panels):
        ax = fig.add_subplot(1, 2, k + 1, projection="3d")
        pts = np.concatenate([c.points for c in curves]) if curves else np.zeros((0, 3))
        vals = np.concatenate([value(c) for c in curves]) if curves else np.zeros(0)
        if limits is None:
            limits = (0.0, float(np.percentile(vals, 95)) if len(vals) else 1.0)
        for c in curves:  # the chain order as thin lines, the sites as coloured points
            pts_c = c.points
            if c.is_loop:
                pts_c = np.vstack([pts_c, pts_c[:1]])
            ax.plot(*pts_c.T, color="0.7", lw=0.5)
        sc = ax.scatter(*pts.T, c=vals, cmap=cmap, vmin=limits[0], vmax=limits[1], s=4)
        fig.colorbar(sc, ax=ax, shrink=0.7, label=label)
        ax.set_title(f"{len(curves)} lines, coloured by {label}")
        box = n * p.dx
        ax.set_xlim(0, box), ax.set_ylim(0, box), ax.set_zlim(0, box)
        ax.set_xlabel("x"), ax.set_ylabel("y"), ax.set_zlabel("z")
    fig.savefig(OUT / "lines3d.png", dpi=120)
    print(f"saved {OUT / 'lines3d.png'}")


if __name__ == "__main__":
    main()
