"""Braids of active defects: track the defects of a hydrodynamic run and read their braid.

Runs the hydrodynamic 2D model in segments, detects defects by winding after
each one, tracks them from the frame with the fewest defects in the first half
up to the last frame that still has as many, and prints the braid word, its
fundamental period and its topological entropy. Saves a space-time plot of the
defects beside the order parameter of the last frame.
"""
import pathlib

import numpy as np

import kestrin

OUT = pathlib.Path(__file__).resolve().parent / "out"
SEGMENTS, STEPS = 80, 250


def main():
    p = kestrin.ActiveNematicParams.default_test()
    p.zeta_eff = 1.0   # a handful of long-lived defects
    p.noise_amp = 0.0
    q = kestrin.QField2D.random_perturbation(p.nx, p.ny, p.dx, 0.05, 3)
    mask = np.ones(p.nx * p.ny, bool)
    frames, times = [], []
    for seg in range(SEGMENTS):
        q, _ = kestrin.run_active_nematic_hydro(q, p, STEPS, 0)
        a = q.to_numpy()  # (nx*ny, 2), x the slow index: the detectors' layout
        frames.append(kestrin.braid_detect_defects_winding(a[:, 0], a[:, 1], q.nx, q.ny, mask))
        times.append((seg + 1) * STEPS * p.dt)

    counts = [len(f) for f in frames]
    start = int(np.argmin(counts[: SEGMENTS // 2]))
    n = counts[start]
    end = max(f for f in range(start, SEGMENTS) if counts[f] >= n)
    word = kestrin.BraidWord.from_frames(frames[start:end + 1])
    print(f"defects per frame: {counts}")
    print(f"tracked frames {start}..{end} (t = {times[start]:g}..{times[end]:g}), {word.n_strands} strands")
    print(f"word: {word}")
    print(f"fundamental period: {word.fundamental_period()}")
    print(f"topological entropy: {word.entropy():.4f}")

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    OUT.mkdir(exist_ok=True)
    fig, (ax0, ax1) = plt.subplots(1, 2, figsize=(11, 4.5))
    for t, frame in zip(times, frames):
        for x, _, c in frame:
            ax0.scatter(x, t, s=6, c="red" if c > 0 else "blue")
    ax0.axhspan(times[start], times[end], color="grey", alpha=0.2, label="tracked window")
    ax0.set_xlabel("x")
    ax0.set_ylabel("time")
    ax0.set_title("defects in space-time (red +1/2, blue -1/2)")
    ax0.legend(loc="upper right")
    S = q.order_param().reshape(p.nx, p.ny)
    im = ax1.imshow(S.T, origin="lower", cmap="viridis")
    fig.colorbar(im, ax=ax1, label="S")
    for x, y, c in frames[-1]:
        ax1.scatter(x, y, s=40, c="red" if c > 0 else "blue", edgecolors="white")
    ax1.set_title(f"S at t = {times[-1]:g}")
    path = OUT / "braids.png"
    fig.savefig(path, dpi=110, bbox_inches="tight")
    print(f"picture saved to {path}")


if __name__ == "__main__":
    main()
