"""The 2D steps, building blocks and the defect scan split their work over threads.
Their results must not depend on the number of threads, a process forked after
a parallel loop (multiprocessing's fork start method) must still run them, small
work must stay on the calling thread, and threadpoolctl must see and limit the
threads."""
import os
import subprocess
import sys
import textwrap

# Grids with enough rows to be split into bands (the dry step splits from 32
# rows, the scan from 32 row pairs), with row counts that do not split evenly
# and columns that leave a partial vector, one with noise (the second band
# continues the noise stream where the first band's draws end); one grid
# stays below the split.
RESULTS = textwrap.dedent("""
    import hashlib, sys
    import kestrin

    def run(nx, ny, steps, seed, noise_amp=0.0):
        p = kestrin.ActiveNematicParams.default_test()
        p.nx, p.ny, p.noise_amp = nx, ny, noise_amp
        q0 = kestrin.QField2D.random_perturbation(nx, ny, 1.0, 0.5, seed)
        q, stats = kestrin.run_dry_active_nematic(q0, p, steps, 5)
        h = hashlib.sha256(q.to_numpy().tobytes())
        h.update(repr([s.mean_s.hex() for s in stats]).encode())
        h.update(repr([(d.plaquette, d.angle.hex(), d.charge_sign) for d in kestrin.scan_defects(q)]).encode())
        return f"{nx}x{ny} {len(kestrin.scan_defects(q))} defects {h.hexdigest()}"

    def flow(nx, ny, steps, seed, noise_amp=0.0, backflow=False):
        import numpy as np
        p = kestrin.ActiveNematicParams(nx, ny, 1.0, 0.01, 1.0, 1.0, 2.0, 1.0, -0.5, 1.0, 0.7, 1.0, 1.0, 1.5,
                                        noise_amp=noise_amp, backflow=backflow)
        q0 = kestrin.QField2D.random_perturbation(nx, ny, 1.0, 0.5, seed)
        phi0 = kestrin.ScalarField2D.from_numpy(0.2 * np.cos(0.3 * np.arange(nx * ny)), nx, ny, 1.0)
        h = hashlib.sha256()
        q, _ = kestrin.run_active_nematic_hydro(q0, p, steps, 0)
        h.update(q.to_numpy().tobytes())
        q, phi, _ = kestrin.run_bech(q0, phi0, p, steps // 2, 0)
        h.update(q.to_numpy().tobytes() + phi.to_numpy().tobytes())
        v = kestrin.stokes_solve(q0, p)
        for f in (v, kestrin.k0_convolution(q0, p), kestrin.ch_step_etd(phi0, q0, v, p)):
            h.update(f.to_numpy().tobytes())
        return f"flow {nx}x{ny} {h.hexdigest()}"
""")

GRIDS = [(160, 72, 30), (67, 45, 40), (33, 129, 40), (20, 24, 40), (70, 52, 30, 0.02)]
# The flow steps split their passes in halves and run the transforms of the
# Stokes components side by side from 4096 values (a 64x32 Q field); with and
# without backflow and noise, and one grid below the split.
FLOW_GRIDS = [(64, 48, 6, 1), (45, 70, 6, 2, 0.02, True), (20, 16, 6, 3)]


def results_with_threads(threads):
    script = RESULTS + f"\nfor g in {GRIDS!r}:\n    print(run(*g[:3], 3, *g[3:]))\n"
    script += f"for g in {FLOW_GRIDS!r}:\n    print(flow(*g))\n"
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


def test_runs_building_blocks_and_scan_are_bit_identical_on_one_and_two_threads():
    one, two = results_with_threads(1), results_with_threads(2)
    assert len(one) == len(GRIDS) + len(FLOW_GRIDS)
    # The fields coarsen into a field with defects, so the scan is exercised.
    assert all(" 0 defects" not in line for line in one[:3])
    assert one == two


FORKED = RESULTS + textwrap.dedent("""
    import multiprocessing as mp

    if __name__ == "__main__":
        # The parent runs parallel loops first: the helper threads exist when
        # the pool's children are forked.
        seeds = [1, 2, 3]
        expected = [run(96, 64, 20, s) for s in seeds]
        with mp.get_context("fork").Pool(2) as pool:
            got = pool.starmap_async(run, [(96, 64, 20, s) for s in seeds]).get(timeout=120)
        print("same" if got == expected else f"differ: {got} != {expected}")
""")


def test_fork_after_a_parallel_region_runs_and_matches_the_parent():
    env = dict(os.environ, OMP_NUM_THREADS="2")
    done = subprocess.run([sys.executable, "-c", FORKED], env=env, capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "same"


# Threads of this process (the helpers of the parallel loop show up here once
# made), and whether a run on a grid of the given size made any.
THREADS = textwrap.dedent("""
    import os, sys
    import kestrin
    from threadpoolctl import threadpool_info, threadpool_limits

    def threads():
        return len(os.listdir("/proc/self/task"))

    def hydro(n):
        p = kestrin.ActiveNematicParams(n, n, 1.0, 0.01, 1.0, 1.0, 2.0, 1.0, -0.5, 1.0, 0.7, 1.0, 1.0, 1.5)
        q0 = kestrin.QField2D.random_perturbation(n, n, 1.0, 0.5, 1)
        return kestrin.run_active_nematic_hydro(q0, p, 3, 0)[0].to_numpy().tobytes()

    def dry(n):
        p = kestrin.ActiveNematicParams.default_test()
        p.nx = p.ny = n
        q0 = kestrin.QField2D.random_perturbation(n, n, 1.0, 0.1, 7)
        return kestrin.run_dry_active_nematic(q0, p, 20, 0)[0].to_numpy().tobytes()

    def limit():
        return [i["num_threads"] for i in threadpool_info() if i["user_api"] == "kestrin"]

    alone = threads()
    small = dry(64), hydro(64)
    print("small", threads() - alone)
    with threadpool_limits(1):
        print("limit inside", limit())
        one = hydro(256), dry(256)
        print("limited", threads() - alone)
    print("limit after", limit())
    two = hydro(256), dry(256)
    print("default", threads() - alone)
    print("same" if one == two else "differ")
""")


def test_threadpoolctl_lists_and_limits_the_threads_and_small_grids_stay_on_one():
    env = dict(os.environ, OMP_NUM_THREADS="2")
    done = subprocess.run([sys.executable, "-c", THREADS], env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert "small 0" in lines            # a 64^2 step wakes no second thread
    assert "limit inside [1]" in lines
    assert "limited 0" in lines          # under the limit no helper is made
    assert "limit after [2]" in lines
    assert "default 1" in lines          # one helper beside the caller
    assert lines[-1] == "same"                # bit-identical on one and two threads
