"""Benchmark harness: every case checks kestrin against a vectorised NumPy/SciPy
implementation of the same computation written from the same equations, then
times both, interleaved, in one process.

    python benchmarks/run.py                 # every case at its default sizes
    python benchmarks/run.py dry2d           # one case
    python benchmarks/run.py dry2d --sizes 256 1024 --rounds 5
    python benchmarks/run.py dry2d scan2d --threads 1 2
    python benchmarks/run.py --quick         # every case checked at its smallest size, timed once (CI)

One line per case and size: both times per call, the speed-up and the case's
own figure (for example ns per vertex per step). A case with a
`kestrin_seconds(ctx)` takes kestrin's time from a C++ timing program of its
own (benchmarks/cpp) instead of timing `run_kestrin`. The `step` column is
kestrin's time per step (the call's time over ctx["steps"]), or what the
case's `step_seconds(ctx, seconds)` makes of the call's time (for example
without the run's one-time setup). The thread count is
kestrin's default (OMP_NUM_THREADS, else one per core). With --threads every
case and size runs once per thread count, each in its own process with
OMP_NUM_THREADS set, and the lines of one case and size follow each other,
with kestrin's time relative to the first thread count. The `loaded` case
times the default against one thread while busy processes compete (see
cases/loaded.py).
"""
import argparse
import importlib
import os
import pathlib
import platform
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

CASES = ["dry2d", "scan2d", "k0map", "hydro2d", "bech2d", "detect2d", "braid_entropy", "braid_frames", "dry3d",
         "bech3d", "mesh", "lines3d", "run3d_split", "poisson", "confined", "loaded"]

# The line of the floor program (floor2d.cpp) giving each case's one-core
# floor per step or call.
FLOOR_LINES = {"dry2d": "dry", "hydro2d": "hydro", "bech2d": "bech", "k0map": "k0"}
DEFAULT_FLOOR_PROGRAM = HERE.parent / "build" / "rel" / "benchmarks" / "cpp" / "floor2d"
# The 3D cases' floors (floor3d.cpp) are given per thread count, as lines
# "<case>/<threads>"; the line of the thread count the case runs with is taken.
FLOOR3D_CASES = {"dry3d", "bech3d"}
DEFAULT_FLOOR3D_PROGRAM = HERE.parent / "build" / "rel" / "benchmarks" / "cpp" / "floor3d"


def floors(program, n):
    """Floors in seconds by line name for a grid of side n; {} without the program. floor2d times one
    core (the child runs with OMP_NUM_THREADS=1); floor3d sets its own thread counts."""
    if not program or not pathlib.Path(program).exists():
        return {}
    done = subprocess.run([str(program), str(n)], env=dict(os.environ, OMP_NUM_THREADS="1"), capture_output=True,
                          text=True)
    out = {}
    for line in done.stdout.splitlines():
        parts = line.split()
        if len(parts) >= 2 and not line.startswith("#"):
            out[parts[0]] = float(parts[1]) * 1e-6
    return out


def kestrin_threads():
    """The thread count kestrin's loops use by default: OMP_NUM_THREADS ("4" or "4,2"), else the usable cores."""
    first = os.environ.get("OMP_NUM_THREADS", "").split(",")[0]
    return int(first) if first.isdigit() and int(first) >= 1 else len(os.sched_getaffinity(0))


def case_floor(name, size, args):
    """The floor per step or call of one case and size, in seconds, or None."""
    if name in FLOOR_LINES:
        return floors(args.floor, size).get(FLOOR_LINES[name])
    if name in FLOOR3D_CASES:
        return floors(args.floor3d, size).get(f"{name}/{kestrin_threads()}")
    return None


def best_time(fn, rounds, min_seconds):
    """Best wall time of one call over `rounds` batches, each batch long enough to time."""
    fn()
    t0 = time.perf_counter()
    fn()
    once = max(time.perf_counter() - t0, 1e-7)
    reps = max(1, int(min_seconds / once))
    best = float("inf")
    for _ in range(rounds):
        t0 = time.perf_counter()
        for _ in range(reps):
            fn()
        best = min(best, (time.perf_counter() - t0) / reps)
    return best


def fmt_time(s):
    if s < 1e-3:
        return f"{s * 1e6:9.1f} us"
    if s < 1:
        return f"{s * 1e3:9.2f} ms"
    return f"{s:9.2f} s "


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("cases", nargs="*", default=None, help=f"cases to run (default: all of {CASES})")
    ap.add_argument("--sizes", nargs="*", type=int, help="grid sizes (square) instead of the case defaults")
    ap.add_argument("--rounds", type=int, default=3, help="timing rounds per implementation (best is kept)")
    ap.add_argument("--min-seconds", type=float, default=0.2, help="minimum duration of one timing batch")
    ap.add_argument("--threads", nargs="+", type=int,
                    help="thread counts to run every case with, each in its own process")
    ap.add_argument("--floor", default=str(DEFAULT_FLOOR_PROGRAM),
                    help="floor timing program (cmake -DKESTRIN_BUILD_BENCHMARKS=ON; default %(default)s); "
                         "'' to leave the floor columns out")
    ap.add_argument("--floor3d", default=str(DEFAULT_FLOOR3D_PROGRAM),
                    help="floor timing program of the 3D cases, on one and two threads (default %(default)s); "
                         "'' to leave their floor columns out")
    ap.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--quick", action="store_true",
                    help="check every case at its smallest size and time it once, briefly (for CI)")
    args = ap.parse_args()
    if args.quick:
        args.rounds, args.min_seconds = 1, 0.01

    import numpy as np
    import kestrin  # noqa: F401

    if not args.child:
        print(f"# {platform.processor() or platform.machine()}, Python {platform.python_version()}, "
              f"NumPy {np.__version__}, {time.strftime('%Y-%m-%d')}")
        print(f"{'case':<13} {'size':>6} {'thr':>3} {'kestrin':>12} {'numpy':>12} {'speed-up':>9} "
              f"{'step':>10} {'floor':>10} {'/floor':>6}  notes")
    if args.threads:
        sys.exit(run_per_thread_count(args))
    threads = os.environ.get("OMP_NUM_THREADS", "-")
    failed = False
    for name in args.cases or CASES:
        case = importlib.import_module(f"cases.{name}")
        if not hasattr(case, "SIZES"):
            # A case of its own shape (loaded: default against one thread under load).
            failed |= case.main(quick=args.quick, rounds=None if args.quick else args.rounds) != 0
            continue
        for size in args.sizes or (case.SIZES[:1] if args.quick else case.SIZES):
            ctx = case.setup(size)
            ok, detail = case.check(ctx)
            if not ok:
                print(f"{name:<13} {size:>6} {threads:>3}  ANSWERS DIFFER: {detail}")
                failed = True
                continue
            # Interleave the two implementations round by round so that machine
            # noise hits both alike. A case timed by a C++ program of its own
            # (no Python entry for the work) gives kestrin's time itself.
            timed_in_cpp = hasattr(case, "kestrin_seconds")
            tk, tn = float("inf"), float("inf")
            for _ in range(args.rounds):
                if not timed_in_cpp:
                    tk = min(tk, best_time(lambda: case.run_kestrin(ctx), 1, args.min_seconds))
                tn = min(tn, best_time(lambda: case.run_numpy(ctx), 1, args.min_seconds))
            if timed_in_cpp:
                tk = case.kestrin_seconds(ctx)
            notes = case.notes(ctx, tk, tn) if hasattr(case, "notes") else ""
            # Per step (or per call) against the floor of the same work: the
            # one-core floor in 2D, the floor on the run's thread count in 3D.
            floor = case_floor(name, size, args)
            per = (case.step_seconds(ctx, tk) if hasattr(case, "step_seconds")
                   else tk / (ctx.get("steps", 1) if isinstance(ctx, dict) else 1))
            cols = (f"{fmt_time(per):>10} {fmt_time(floor):>10} {per / floor:5.2f}x" if floor
                    else f"{'':>10} {'':>10} {'':>6}")
            print(f"{name:<13} {size:>6} {threads:>3} {fmt_time(tk):>12} {fmt_time(tn):>12} {tn / tk:8.1f}x "
                  f"{cols}  {detail}; {notes}")
            if args.child:
                print(f"#seconds {tk!r}")
    sys.exit(1 if failed else 0)


def run_per_thread_count(args):
    """Every case and size in one child process per thread count; returns the exit status."""
    failed = False
    for name in args.cases or CASES:
        case = importlib.import_module(f"cases.{name}")
        if not hasattr(case, "SIZES"):
            continue  # sets its thread counts itself
        for size in args.sizes or case.SIZES:
            first = None
            for t in args.threads:
                cmd = [sys.executable, str(pathlib.Path(__file__).resolve()), name, "--sizes", str(size),
                       "--rounds", str(args.rounds), "--min-seconds", str(args.min_seconds), "--floor", args.floor,
                       "--floor3d", args.floor3d, "--child"]
                done = subprocess.run(cmd, env=dict(os.environ, OMP_NUM_THREADS=str(t)), capture_output=True,
                                      text=True)
                failed |= done.returncode != 0
                lines = done.stdout.splitlines()
                seconds = [float(line.split()[1]) for line in lines if line.startswith("#seconds ")]
                for line in lines:
                    if not line.startswith("#seconds "):
                        print(line + (f"; {first / seconds[0]:.2f}x the first thread count" if first and seconds
                                      else ""))
                if done.returncode != 0 and done.stderr:
                    print(done.stderr, file=sys.stderr)
                if seconds and first is None:
                    first = seconds[0]
    return 1 if failed else 0


if __name__ == "__main__":
    main()
