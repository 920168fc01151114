"""Threads on a busy machine: each call with the default thread count and with one thread
while 0, 1 and as many busy processes as cores compete for the processors.

Not a comparison with NumPy: the question is whether the default thread count ever makes a
call slower than one thread does. Each call runs in a child interpreter of its own per load
(set up once, warmed once on each setting), then in interleaved rounds alternately on one
thread (`threadpoolctl.threadpool_limits(1)`) and on the default count; the best round of
each is kept. The busy processes are plain Python loops started before a load level and
killed after it. Target: default / one thread at most 1.2 at every load.

    python benchmarks/run.py loaded                 # every call, loads 0, 1 and ncores
    python benchmarks/run.py loaded --quick         # every call once per setting (CI)
    python benchmarks/run.py loaded --rounds 7      # more rounds per setting
"""
import json
import os
import subprocess
import sys
import textwrap

# name: (setup, timed call). Sizes are those of the reports the case answers.
CALLS = {
    "dry2d 64^2 x400": (
        "p = kestrin.ActiveNematicParams.default_test(); p.nx = p.ny = 64\n"
        "q0 = kestrin.QField2D.random_perturbation(64, 64, 1.0, 0.1, 7)",
        "kestrin.run_dry_active_nematic(q0, p, 400, 0)"),
    "dry2d 256^2 x60": (
        "p = kestrin.ActiveNematicParams.default_test(); p.nx = p.ny = 256\n"
        "q0 = kestrin.QField2D.random_perturbation(256, 256, 1.0, 0.1, 7)",
        "kestrin.run_dry_active_nematic(q0, p, 60, 0)"),
    "bech2d 64^2 x100": (
        "p = kestrin.ActiveNematicParams(64, 64, 1.0, 0.01, 1.0, 1.0, 2.0, 1.0, -0.5, 1.0, 0.7, 1.0, 1.0, 1.5)\n"
        "q0 = kestrin.QField2D.random_perturbation(64, 64, 1.0, 0.5, 1)\n"
        "phi0 = kestrin.ScalarField2D.from_numpy(0.2 * np.cos(0.3 * np.arange(64 * 64)), 64, 64, 1.0)",
        "kestrin.run_bech(q0, phi0, p, 100, 0)"),
    "hydro2d 64^2 x200": (
        "p = kestrin.ActiveNematicParams(64, 64, 1.0, 0.01, 1.0, 1.0, 2.0, 1.0, -0.5, 1.0, 0.7, 1.0, 1.0, 1.5)\n"
        "q0 = kestrin.QField2D.random_perturbation(64, 64, 1.0, 0.5, 1)",
        "kestrin.run_active_nematic_hydro(q0, p, 200, 0)"),
    "hydro2d 256^2 x20": (
        "p = kestrin.ActiveNematicParams(256, 256, 1.0, 0.01, 1.0, 1.0, 2.0, 1.0, -0.5, 1.0, 0.7, 1.0, 1.0, 1.5)\n"
        "q0 = kestrin.QField2D.random_perturbation(256, 256, 1.0, 0.5, 1)",
        "kestrin.run_active_nematic_hydro(q0, p, 20, 0)"),
    "bech2d 256^2 x10": (
        "p = kestrin.ActiveNematicParams(256, 256, 1.0, 0.01, 1.0, 1.0, 2.0, 1.0, -0.5, 1.0, 0.7, 1.0, 1.0, 1.5)\n"
        "q0 = kestrin.QField2D.random_perturbation(256, 256, 1.0, 0.5, 1)\n"
        "phi0 = kestrin.ScalarField2D.from_numpy(0.2 * np.cos(0.3 * np.arange(256 * 256)), 256, 256, 1.0)",
        "kestrin.run_bech(q0, phi0, p, 10, 0)"),
    "scan+winding 256^2 x10": (
        "p = kestrin.ActiveNematicParams.default_test(); p.nx = p.ny = 256\n"
        "q = kestrin.run_dry_active_nematic(kestrin.QField2D.random_perturbation(256, 256, 1.0, 0.5, 3), p, 30, 0)[0]\n"
        "a = q.to_numpy(); qxx, qxy, mask = a[:, 0], a[:, 1], np.ones(256 * 256, bool)",
        "for _ in range(10):\n"
        "    kestrin.scan_defects(q); kestrin.braid_detect_defects_winding(qxx, qxy, 256, 256, mask)"),
    "dry3d 32^3 x40": (
        "p = kestrin.ActiveNematicParams3D.default_test(); p.nx = p.ny = p.nz = 32\n"
        "q0 = kestrin.QField3D.random_perturbation(32, 32, 32, 1.0, 0.1, 7)",
        "kestrin.run_dry_active_nematic_3d(q0, p, 40, 0, out, False, overwrite=True)"),
    "bech3d 32^3 x4": (
        "p = kestrin.ActiveNematicParams3D.default_test(); p.nx = p.ny = p.nz = 32\n"
        "q0 = kestrin.QField3D.random_perturbation(32, 32, 32, 1.0, 0.1, 7)\n"
        "phi0 = kestrin.ScalarField3D.uniform(32, 32, 32, 1.0, 0.0)",
        "kestrin.run_bech_3d(q0, phi0, p, 4, 0, out, False, overwrite=True)"),
    "confined 1k step(20)": (
        "c = kestrin.PlaneCurve.epitrochoid(q=2.0, d=0.85, r=20.0)\n"
        "mesh = kestrin.confined_mesh(c, h_bulk=1.0)\n"
        "run = kestrin.ConfinedRun(mesh, active_length=8.0, coherence_length=1.0, resolution=1, seed=1)",
        "run.step(20)"),
    "confined 12k step()": (
        "c = kestrin.PlaneCurve.epitrochoid(q=2.0, d=0.85, r=60.0)\n"
        "mesh = kestrin.confined_mesh(c, h_bulk=0.83)\n"
        "run = kestrin.ConfinedRun(mesh, active_length=8.0, coherence_length=1.0, resolution=1, seed=1)",
        "run.step(1)"),
}
QUICK = ["dry2d 64^2 x400", "hydro2d 256^2 x20", "dry3d 32^3 x40", "confined 1k step(20)"]

CHILD = textwrap.dedent("""
    import json, sys, tempfile, time
    import numpy as np
    import kestrin
    from threadpoolctl import threadpool_limits
    setup, call, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
    out = tempfile.mkdtemp(prefix="kestrin-loaded-")  # the 3D runs' stats.json, rewritten by each call
    exec(setup)
    def timed():
        t0 = time.perf_counter()
        exec(call)
        return time.perf_counter() - t0
    with threadpool_limits(1, user_api="kestrin"):
        timed()
    timed()
    one, default = [], []
    for _ in range(rounds):
        with threadpool_limits(1, user_api="kestrin"):
            one.append(timed())
        default.append(timed())
    __import__("shutil").rmtree(out, ignore_errors=True)
    info = [i for i in __import__("threadpoolctl").threadpool_info() if i["user_api"] == "kestrin"]
    print(json.dumps(dict(one=min(one), default=min(default), threads=info[0]["num_threads"] if info else None)))
""")

BUSY = "while True:\n    pass\n"


def busy_processes(n):
    return [subprocess.Popen([sys.executable, "-c", BUSY]) for _ in range(n)]


def fmt(s):
    return f"{s * 1e3:9.2f} ms" if s < 1 else f"{s:9.2f} s "


def run(names, loads, rounds):
    rows = []
    for load in loads:
        procs = busy_processes(load)
        try:
            for name in names:
                setup, call = CALLS[name]
                done = subprocess.run([sys.executable, "-c", CHILD, setup, call, str(rounds)], capture_output=True,
                                      text=True, timeout=900)
                if done.returncode != 0:
                    print(f"{name:<24} {load:>4}  FAILED\n{done.stderr}", file=sys.stderr)
                    return 1
                r = json.loads(done.stdout.strip().splitlines()[-1])
                ratio = r["default"] / r["one"]
                rows.append((name, load, r["one"], r["default"], ratio))
                print(f"{name:<24} {load:>4} {r['threads']:>4} {fmt(r['one'])} {fmt(r['default'])} {ratio:7.2f}x"
                      f"{'' if ratio <= 1.2 else '  above 1.2'}", flush=True)
        finally:
            for p in procs:
                p.kill()
            for p in procs:
                p.wait()
    worst = max(rows, key=lambda r: r[4])
    print(f"# worst default / one thread: {worst[4]:.2f}x ({worst[0]}, {worst[1]} busy)")
    return 0


def main(quick=False, rounds=None):
    cores = len(os.sched_getaffinity(0))
    loads = sorted({0, 1, cores}) if not quick else [0, cores]
    rounds = rounds or (1 if quick else 5)
    print(f"# {cores} cores; busy processes per load level; best of {rounds} interleaved rounds per setting")
    print(f"{'call':<24} {'busy':>4} {'thr':>4} {'1 thread':>12} {'default':>12} {'ratio':>8}")
    return run(QUICK if quick else list(CALLS), loads, rounds)


if __name__ == "__main__":
    sys.exit(main(quick="--quick" in sys.argv))
