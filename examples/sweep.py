"""Activity sweep of the hydrodynamic model: late defect density against zeta_eff.

Each (zeta_eff, seed) pair is one independent run. The runs go to a pool of
worker processes -- all cores of this machine by default, or the workers of a
Dask distributed cluster with --dask ADDRESS (--dask local starts a local
cluster) -- as pickled records (parameters and initial field) and come back as
pickled records (final field and snapshot statistics). Each run computes on
one thread (threadpoolctl), so that N workers on N cores never compete for a
core with their own helper threads. A progress bar counts
finished runs; the plot, log-log with the fitted slope and the runs per point,
is saved to examples/out/sweep.png.

    python examples/sweep.py                  # 256^2, zeta_eff 0.1 .. 0.8, 3 seeds each
    python examples/sweep.py --quick          # a small sweep in seconds
    python examples/sweep.py --dask local --quick
    python examples/sweep.py --dask tcp://scheduler:8786
"""
import argparse
import concurrent.futures
import os
import pathlib
import sys
import time

import numpy as np
from threadpoolctl import threadpool_limits

import kestrin

OUT = pathlib.Path(__file__).resolve().parent / "out"


def make_tasks(n, zetas, seeds, n_steps, snap_every):
    """One (params, initial field, n_steps, snap_every) record per run; every field pickles."""
    tasks = []
    for zeta in zetas:
        for seed in seeds:
            p = kestrin.ActiveNematicParams.default_test()
            p.nx = p.ny = n
            p.zeta_eff = float(zeta)
            q0 = kestrin.QField2D.random_perturbation(n, n, p.dx, 0.05, seed)
            tasks.append((p, q0, n_steps, snap_every))
    return tasks


def run_one(task):
    """Runs one task on one thread in whichever process receives it; returns the final field and the records."""
    p, q0, n_steps, snap_every = task
    with threadpool_limits(1, user_api="kestrin"):
        return kestrin.run_active_nematic_hydro(q0, p, n_steps, snap_every)


def late_density(stats):
    """Mean defect density over the second half of the snapshots (the statistically steady state)."""
    late = stats[len(stats) // 2:]
    return float(np.mean([s.defect_density for s in late]))


class Progress:
    """A text progress bar of finished runs on stderr."""

    def __init__(self, total):
        self.total, self.done, self.t0 = total, 0, time.perf_counter()
        self.draw()

    def step(self):
        self.done += 1
        self.draw()
        if self.done == self.total:
            print(file=sys.stderr)

    def draw(self):
        width = 30
        filled = width * self.done // max(self.total, 1)
        print(f"\r[{'#' * filled}{'.' * (width - filled)}] {self.done}/{self.total} runs "
              f"{time.perf_counter() - self.t0:6.1f} s", end="", file=sys.stderr, flush=True)


def run_local(tasks, workers):
    """All tasks on a process pool; results in task order."""
    results = [None] * len(tasks)
    bar = Progress(len(tasks))
    with concurrent.futures.ProcessPoolExecutor(max_workers=workers) as pool:
        futures = {pool.submit(run_one, t): i for i, t in enumerate(tasks)}
        for f in concurrent.futures.as_completed(futures):
            results[futures[f]] = f.result()
            bar.step()
    return results


def run_dask(tasks, client):
    """All tasks on the workers of a Dask client; results in task order."""
    import cloudpickle
    from dask.distributed import as_completed

    # The workers need not be able to import this file: its functions travel by value.
    cloudpickle.register_pickle_by_value(sys.modules[run_one.__module__])
    futures = client.map(run_one, tasks, pure=False)
    index = {f.key: i for i, f in enumerate(futures)}
    results = [None] * len(tasks)
    bar = Progress(len(tasks))
    for f in as_completed(futures):
        results[index[f.key]] = f.result()
        bar.step()
    return results


def dask_client(address, workers):
    from dask.distributed import Client, LocalCluster
    if address == "local":
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None)
        return Client(cluster), cluster
    return Client(address), None


def fit_slope(zetas, densities):
    """Least-squares slope and intercept of log(density) against log(zeta), zero densities left out."""
    z, d = np.asarray(zetas), np.asarray(densities)
    keep = d > 0
    if keep.sum() < 2 or len(np.unique(z[keep])) < 2:
        return float("nan"), float("nan")
    slope, icpt = np.polyfit(np.log(z[keep]), np.log(d[keep]), 1)
    return float(slope), float(icpt)


def plot(zetas, seeds, densities, path, title):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    d = np.asarray(densities).reshape(len(zetas), len(seeds))
    slope, icpt = fit_slope(np.repeat(zetas, len(seeds)), d.ravel())
    fig, ax = plt.subplots(figsize=(5.5, 4.2))
    for k in range(len(seeds)):
        ax.scatter(zetas, np.where(d[:, k] > 0, d[:, k], np.nan), s=14, c="grey", alpha=0.6,
                   label="single runs" if k == 0 else None)
    ax.errorbar(zetas, d.mean(axis=1), yerr=d.std(axis=1), fmt="o-", c="C0",
                label=f"mean ± s.d. over {len(seeds)} runs per point")
    if np.isfinite(slope):
        zz = np.geomspace(min(zetas), max(zetas), 50)
        ax.plot(zz, np.exp(icpt) * zz ** slope, "--", c="C3", label=f"fit: slope {slope:.2f}")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("zeta_eff")
    ax.set_ylabel("late defect density")
    ax.set_title(title)
    ax.legend(fontsize=8)
    fig.tight_layout()
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path, dpi=120)
    plt.close(fig)
    return slope


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quick", action="store_true", help="a small sweep (32^2, 3 activities, 2 seeds, 400 steps)")
    ap.add_argument("--dask", metavar="ADDRESS", help="run on a Dask cluster at ADDRESS ('local' starts one here)")
    ap.add_argument("--workers", type=int, default=os.cpu_count(), help="processes (default: all cores)")
    ap.add_argument("--size", type=int, default=256)
    ap.add_argument("--zetas", type=float, nargs="*", default=list(np.geomspace(0.1, 0.8, 6)))
    ap.add_argument("--seeds", type=int, default=3)
    ap.add_argument("--steps", type=int, default=10000)
    ap.add_argument("--out", type=pathlib.Path, default=OUT / "sweep.png")
    args = ap.parse_args(argv)
    if args.quick:
        args.size, args.zetas, args.seeds, args.steps = 32, [0.2, 0.4, 0.8], 2, 400
    seeds = list(range(1, args.seeds + 1))
    tasks = make_tasks(args.size, args.zetas, seeds, args.steps, max(args.steps // 20, 1))
    t0 = time.perf_counter()
    if args.dask:
        client, cluster = dask_client(args.dask, args.workers)
        try:
            results = run_dask(tasks, client)
        finally:
            client.close()
            if cluster is not None:
                cluster.close()
        where = f"Dask cluster {args.dask}"
    else:
        results = run_local(tasks, args.workers)
        where = f"{args.workers} local processes"
    densities = [late_density(stats) for _, stats in results]
    slope = plot(args.zetas, seeds, densities, args.out,
                 f"hydrodynamic model, {args.size}^2, {args.steps} steps")
    print(f"{len(tasks)} runs on {where} in {time.perf_counter() - t0:.1f} s")
    for i, zeta in enumerate(args.zetas):
        row = densities[i * len(seeds):(i + 1) * len(seeds)]
        print(f"zeta_eff {zeta:6.3f}: late defect density " + " ".join(f"{d:.4e}" for d in row))
    print(f"log-log slope {slope:.2f}; plot saved to {args.out}")


if __name__ == "__main__":
    main()
