"""BECH in 3D: a 32^3 active nematic with spectral Stokes flow, coupled to a
lipid fraction phi. The run writes its snapshots into examples/out/bech3d;
this script reads them back and saves mid-plane slices of S and phi.
"""
import importlib.util
import json
import pathlib

import numpy as np

import kestrin

# A progress bar when the optional tqdm package is there.
HAVE_TQDM = importlib.util.find_spec("tqdm") is not None

OUT = pathlib.Path(__file__).resolve().parent / "out"


def order_s(q):
    """S = 1.5 * largest eigenvalue of Q, from a (..., 5) snapshot array."""
    q11, q12, q13, q22, q23 = np.moveaxis(q, -1, 0)
    m = np.stack([np.stack([q11, q12, q13], -1), np.stack([q12, q22, q23], -1),
                  np.stack([q13, q23, -(q11 + q22)], -1)], -2)
    return 1.5 * np.linalg.eigvalsh(m)[..., -1]


def main():
    n = 32
    p = kestrin.ActiveNematicParams3D.default_test()
    p.nx = p.ny = p.nz = n
    q0 = kestrin.QField3D.random_perturbation(n, n, n, p.dx, 0.05, 2)
    rng = np.random.default_rng(0)
    phi0 = kestrin.ScalarField3D.from_numpy(rng.normal(0.0, 0.05, n ** 3), n, n, n, p.dx)
    run_dir = OUT / "bech3d"
    run_dir.mkdir(parents=True, exist_ok=True)  # the run writes into an existing directory only
    # overwrite=True: a rerun replaces the files of the last one (the run refuses a directory holding
    # another run's files otherwise).
    q, phi, stats = kestrin.run_bech_3d(q0, phi0, p, 400, 100, str(run_dir), False, overwrite=True,
                                          progress=HAVE_TQDM)
    for s in stats:
        print(s)

    last = round(stats[-1].time / p.dt)
    qs = np.load(run_dir / f"q_{last:06}.npy")      # (n, n, n, 5)
    ph = np.load(run_dir / f"phi_{last:06}.npy")    # (n, n, n, 1)
    vel = np.load(run_dir / f"vel_{last:06}.npy")   # (n, n, n, 3), the flow of the last step
    records = json.loads((run_dir / "stats.json").read_text())
    assert np.array_equal(qs, q.q) and np.array_equal(ph.ravel(), phi.phi)
    print(f"{len(records)} records in stats.json; largest speed {np.linalg.norm(vel, axis=-1).max():.3e}")

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    mid = n // 2
    fig, (a1, a2) = plt.subplots(1, 2, figsize=(10, 4.5), constrained_layout=True)
    im1 = a1.imshow(order_s(qs)[:, :, mid].T, origin="lower", cmap="viridis")
    fig.colorbar(im1, ax=a1, label="S")
    a1.set_title(f"order parameter S, z = {mid}, t = {stats[-1].time:g}")
    im2 = a2.imshow(ph[:, :, mid, 0].T, origin="lower", cmap="coolwarm")
    fig.colorbar(im2, ax=a2, label="phi")
    a2.set_title(f"lipid fraction phi, z = {mid}")
    path = OUT / "bech3d.png"
    fig.savefig(path, dpi=120, bbox_inches="tight")
    print(f"picture saved to {path}")


if __name__ == "__main__":
    main()
