"""Where the time of a dry 3D run goes: steps, snapshots, line tracking.

`run_dry_active_nematic_3d` from the coarsened field of the `lines3d` case
(cached under benchmarks/.cache/), run three ways with the same steps: steps
only (no snapshot), with snapshots (per snapshot: the record's statistics and
one q_*.npy file), and with snapshots and line tracking. The differences,
divided by the number of snapshots, give the cost of writing a snapshot and
of tracking one, in ms and in dry steps of the steps-only run.

The kestrin column is the tracked run; the NumPy column is the steps-only run
plus numpy.save of the same array (the field, in the snapshot's shape) once
per snapshot into the same directory, that is, the run as it would cost if a
snapshot were nothing but numpy.save. The notes compare the snapshot with
that numpy.save directly."""
import pathlib
import shutil
import time

import numpy as np

import kestrin
from cases.lines3d import CACHE, coarsened

SIZES = [64, 128]
PLAN = {64: (40, 10), 128: (12, 3)}  # steps, snapshot every: four snapshots each


def setup(n):
    p = kestrin.ActiveNematicParams3D.default_test()
    p.nx = p.ny = p.nz = n
    steps, every = PLAN.get(n, (max(4, 4 * int(2_000_000 / n ** 3)), 0))
    if every == 0:
        every = steps // 4
    out = CACHE / f"run3d_split_{n}"
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    q0 = coarsened(n)
    return dict(n=n, p=p, q0=q0, steps=steps, every=every, snaps=steps // every, out=out,
                shape=(n, n, n, 5))


def run(ctx, every, track):
    return kestrin.run_dry_active_nematic_3d(ctx["q0"], ctx["p"], ctx["steps"], every, str(ctx["out"]), track,
                                             overwrite=True)


def save_like_snapshots(ctx, q):
    arr = q.q.reshape(ctx["shape"])
    for k in range(ctx["snaps"]):
        np.save(ctx["out"] / f"numpy_{k:06d}.npy", arr)


def run_kestrin(ctx):
    return run(ctx, ctx["every"], True)


def run_numpy(ctx):
    q, _ = run(ctx, 0, False)
    save_like_snapshots(ctx, q)
    return q


def q_files(ctx):
    return {f.name: f.read_bytes() for f in sorted(ctx["out"].glob("q_*.npy"))}


def check(ctx):
    qa, sa = run(ctx, ctx["every"], False)
    fa = q_files(ctx)
    qb, sb = run(ctx, ctx["every"], True)
    fb = q_files(ctx)
    last = np.load(ctx["out"] / f"q_{ctx['steps']:06d}.npy")
    q0, _ = run(ctx, 0, False)  # replaces the snapshot files of the runs before it
    same = (fa == fb and len(fa) == ctx["snaps"] and np.array_equal(qa.q, qb.q) and np.array_equal(qa.q, q0.q)
            and np.array_equal(last.reshape(-1), qa.q.reshape(-1)) and last.shape == ctx["shape"])
    lines = [s.n_disclination_lines for s in sb]
    return same, (f"{ctx['steps']} steps, {ctx['snaps']} snapshots; q files and fields identical with tracking "
                  f"on and off: {same}; lines per snapshot {lines}")


def best(fn, rounds):
    t = float("inf")
    for _ in range(rounds):
        t0 = time.perf_counter()
        fn()
        t = min(t, time.perf_counter() - t0)
    return t


def notes(ctx, tk, tn):
    rounds = 3
    q = ctx["q0"]
    t_steps = t_snap = t_track = t_save = float("inf")
    for _ in range(rounds):  # interleaved, best of each
        t_steps = min(t_steps, best(lambda: run(ctx, 0, False), 1))
        t_snap = min(t_snap, best(lambda: run(ctx, ctx["every"], False), 1))
        t_track = min(t_track, best(lambda: run(ctx, ctx["every"], True), 1))
        t_save = min(t_save, best(lambda: save_like_snapshots(ctx, q), 1))
    k = ctx["snaps"]
    step = t_steps / ctx["steps"]
    write = (t_snap - t_steps) / k
    track = (t_track - t_snap) / k
    save = t_save / k
    return (f"step {step * 1e3:.2f} ms; per snapshot: writing {write * 1e3:.1f} ms = {write / step:.1f} steps "
            f"(numpy.save {save * 1e3:.1f} ms, writing/save {write / save:.2f}x), "
            f"tracking {track * 1e3:.1f} ms = {track / step:.1f} steps")
