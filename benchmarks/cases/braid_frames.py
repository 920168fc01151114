"""Tracking and braid extraction: 1,000 frames of 30 wandering defects."""
import numpy as np

import kestrin

SIZES = [30]
N_FRAMES = 1000


def make_frames(n):
    rng = np.random.default_rng(5)
    pos = rng.uniform(0, 64, size=(n, 2))
    frames = []
    for _ in range(N_FRAMES):
        pos = pos + rng.normal(scale=0.3, size=pos.shape)
        charges = rng.choice([-1, 1], size=n)
        frames.append([(float(x), float(y), int(c)) for (x, y), c in zip(pos, charges)])
    return frames


def numpy_word(frames):
    """Greedy tracking (NumPy distances, first minimum wins) and the bubble extraction."""
    f0 = np.array([d[:2] for d in frames[0]])
    n = len(f0)
    lines = np.empty((len(frames), n, 2))
    lines[0] = f0
    for f in range(1, len(frames)):
        pts = np.array([d[:2] for d in frames[f]])
        used = np.zeros(len(pts), bool)
        for w in range(n):
            d2 = ((pts - lines[f - 1, w]) ** 2).sum(axis=1)
            d2[used] = np.inf
            k = int(np.argmin(d2))
            used[k] = True
            lines[f, w] = pts[k]
    codes, ref = [], None
    for f in range(len(frames)):
        xs, ys = lines[f, :, 0], lines[f, :, 1]
        if len(np.unique(xs)) < n or len(np.unique(ys)) < n:
            continue
        order = list(np.argsort(xs, kind="stable"))
        if ref is None:
            ref = order
            continue
        cur = list(ref)
        for i in range(n):
            while cur[i] != order[i]:
                m = cur.index(order[i]) - 1
                s = cur[m]
                cur[m], cur[m + 1] = cur[m + 1], cur[m]
                codes.append(m + 1 if ys[order[i]] > ys[s] else -(m + 1))
        ref = order
    return n, codes


def setup(n):
    return dict(frames=make_frames(n))


def run_kestrin(ctx):
    return kestrin.braid_word_from_frames(ctx["frames"])


def run_numpy(ctx):
    return numpy_word(ctx["frames"])


def check(ctx):
    ours = run_kestrin(ctx)
    return ours == run_numpy(ctx), f"{N_FRAMES} frames, {len(ours[1])} generators"


def notes(ctx, tk, tn):
    return f"{tk / N_FRAMES * 1e6:.1f} us/frame including conversion"
