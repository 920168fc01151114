"""Active turbulence: the hydrodynamic 2D model with spectral Stokes flow.

Saves the order parameter with the velocity field (streamlines) and the defects.
"""
import importlib.util
import pathlib

import numpy as np

import kestrin

# A progress bar when the optional tqdm package is there.
HAVE_TQDM = importlib.util.find_spec("tqdm") is not None

OUT = pathlib.Path(__file__).resolve().parent / "out"


def main():
    p = kestrin.ActiveNematicParams.default_test()
    p.noise_amp = 0.01
    q0 = kestrin.QField2D.random_perturbation(p.nx, p.ny, p.dx, 0.05, 1)
    q, stats = kestrin.run_active_nematic_hydro(q0, p, 3000, 300, progress=HAVE_TQDM)
    for s in stats:
        print(s, f"(+{s.n_plus}/-{s.n_minus})")
    u = kestrin.stokes_solve(q, p).to_numpy().reshape(p.nx, p.ny, 2)
    S = q.order_param().reshape(p.nx, p.ny)
    defects = kestrin.scan_defects(q)

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    OUT.mkdir(exist_ok=True)
    fig, ax = plt.subplots(figsize=(6, 5))
    im = ax.imshow(S.T, origin="lower", cmap="viridis")
    fig.colorbar(im, ax=ax, label="S")
    x = np.arange(p.nx)
    y = np.arange(p.ny)
    ax.streamplot(x, y, u[..., 0].T, u[..., 1].T, color="white", density=1.2, linewidth=0.6)
    for sign, colour in [(1, "red"), (-1, "blue")]:
        pts = np.array([d.plaquette for d in defects if d.charge_sign == sign], dtype=float).reshape(-1, 2)
        ax.scatter(pts[:, 0] + 0.5, pts[:, 1] + 0.5, s=30, c=colour, edgecolors="white")
    ax.set_xlim(0, p.nx - 1)
    ax.set_ylim(0, p.ny - 1)
    ax.set_title(f"hydrodynamic active nematic, t = {stats[-1].time:g}")
    path = OUT / "hydro.png"
    fig.savefig(path, dpi=120, bbox_inches="tight")
    print(f"picture saved to {path}")


if __name__ == "__main__":
    main()
