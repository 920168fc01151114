"""Topological entropy of long braid words against a NumPy Burau product."""
import math

import numpy as np

import kestrin

# "size" is the strand count: (sigma_1 sigma_2^-1)^5000 on 3 strands, seeded
# random 10,000-generator words on 10 and 30.
SIZES = [3, 10, 30]
LN2 = math.log(2.0)


def word(n):
    if n == 3:
        return [1, -2] * 5000
    rng = np.random.default_rng(n)
    k = rng.integers(1, n, size=10_000)
    return (k * rng.choice([-1, 1], size=k.size)).tolist()


def burau_stack(n, codes):
    g = np.broadcast_to(np.eye(n), (len(codes), n, n)).copy()
    for i, c in enumerate(codes):
        k = abs(c)
        g[i, k - 1:k + 1, k - 1:k + 1] = [[2, -1], [1, 0]] if c > 0 else [[0, 1], [-1, 2]]
    return g


def numpy_entropy(stack):
    """Pairwise products in log2 L rounds, each matrix rescaled by a power of two."""
    m, s = stack, np.zeros(len(stack), dtype=np.int64)
    while len(m) > 1:
        if len(m) % 2:
            m = np.concatenate([m, np.eye(m.shape[1])[None]])
            s = np.concatenate([s, [0]])
        m = m[0::2] @ m[1::2]
        s = s[0::2] + s[1::2]
        _, e = np.frexp(np.abs(m).max(axis=(1, 2)))
        m = m * np.ldexp(1.0, -e)[:, None, None]
        s = s + e
    rho = np.abs(np.linalg.eigvals(m[0])).max()
    h = math.log(rho) + s[0] * LN2
    return 0.0 if h <= math.log(1.001) else h


def setup(n):
    codes = word(n)
    return dict(n=n, codes=codes, stack=burau_stack(n, codes))


def run_kestrin(ctx):
    return kestrin.braid_topological_entropy(ctx["n"], ctx["codes"])


def run_numpy(ctx):
    return numpy_entropy(ctx["stack"])


def check(ctx):
    ours, ref = run_kestrin(ctx), run_numpy(ctx)
    ok = math.isclose(ours, ref, rel_tol=1e-9)
    if ctx["n"] == 3:
        ok = ok and math.isclose(ours, 5000 * 2 * math.log((1 + 5 ** 0.5) / 2), rel_tol=1e-9)
    return ok, f"{len(ctx['codes'])} generators, entropy {ours:.6f}"


def notes(ctx, tk, tn):
    return f"{tk / len(ctx['codes']) * 1e9:.1f} ns/generator"
