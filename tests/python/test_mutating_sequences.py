"""Sequences changed by their own items: an item whose __float__ or __index__ empties the list
it sits in (or a list still to be read). Every callable that takes a sequence reads what it
was given, or refuses cleanly, and never reads an emptied list's freed storage. The sanitized
run (./dev.sh sanitize) runs this table under AddressSanitizer, which reports any such read."""
import math

import numpy as np
import pytest

import kestrin


class Emptier:
    """A number whose conversion empties the lists it names (a list that holds it, or another
    argument), as user code run by a conversion may. It then fills fresh lists of the same
    lengths with other numbers, which take over the memory just freed, so that a stale read
    gives wrong values even without the sanitizers."""

    def __init__(self, value, *victims):
        self.value, self.victims, self.litter = value, victims, []

    def empty(self):
        for v in self.victims:
            n = len(v)
            v.clear()
            fresh = [-0.5] * n
            for k in range(n):
                fresh[k] = -1.5 - k
            self.litter.append(fresh)

    def __float__(self):
        self.empty()
        return float(self.value)

    def __index__(self):
        self.empty()
        return int(self.value)


def planted(values, mutate, at=0, also=()):
    """`values` as a fresh list; with `mutate`, item `at` an Emptier of the same value that
    empties this list (and the lists in `also`)."""
    out = list(values)
    if mutate:
        out[at] = Emptier(out[at], out, *also)
    return out


def planted_rows(rows, mutate):
    """Rows as fresh lists; with `mutate`, the first number empties its row and the outer list."""
    out = [list(r) for r in rows]
    if mutate:
        out[0][0] = Emptier(out[0][0], out[0], out)
    return out


N = 12


def winding_field():
    """(qxx, qxy) as lists: a +1/2 core off the centre of an N x N grid."""
    x, y = np.meshgrid(np.arange(N, dtype=float), np.arange(N, dtype=float), indexing="ij")
    th = 0.5 * np.arctan2(y - 5.37, x - 4.61)
    amp = 0.5 * np.tanh(np.hypot(x - 4.61, y - 5.37))
    return (amp * np.cos(2 * th)).ravel().tolist(), (amp * np.sin(2 * th)).ravel().tolist()


def frames(mutate):
    """Three strands reversing order; the first entry's x (and a charge) empty the lists."""
    fs = [[(0.0, 0.0, 1), (1.0, 5.0, 1), (2.0, 10.0, 1)], [(1.9, 0.0, 1), (1.0, 5.0, 1), (0.1, 10.0, 1)]]
    out = [list(f) for f in fs]
    if mutate:
        out[0][0] = (Emptier(0.0, out[0], out), 0.0, 1)
        out[1][2] = (0.1, 10.0, Emptier(1, out[1], out))
    return out


def ellipse(u):
    return [2.0 * math.cos(u), math.sin(u)]


def from_callable(mutate):
    def f(u):
        p = ellipse(u)
        return planted(p, mutate, at=1)
    return kestrin.PlaneCurve.from_callable(f, 16, features=planted([0.5, 2.0], mutate))


POINTS = [ellipse(2 * math.pi * k / 20) for k in range(20)]
MESH = kestrin.confined_mesh(kestrin.PlaneCurve.epitrochoid(2.0, d=0.8, r=6.0), h_bulk=1.0, h_min=0.3,
                             smooth_passes=1)


def set_q(mutate):
    run = kestrin.ConfinedRun(MESH, 4.0, 1.0, 1)
    rows = [[0.01 * k, -0.02 * k] for k in range(MESH.n_vertices)]
    run.set_q(planted_rows(rows, mutate))
    return run.q


def detect(fn, mutate, extra):
    qxx, qxy = winding_field()
    return fn(planted(qxx, mutate), planted(qxy, mutate, at=7), N, N, *extra, planted([True] * N * N, False))


# Each case calls the module with plain lists (mutate=False) or with Emptiers in them
# (mutate=True): a conversion that reads its own snapshot gives the same result both ways.
CASES = {
    "braid_detect_defects": lambda m: detect(kestrin.braid_detect_defects, m, (0.07,)),
    "braid_detect_defects_winding": lambda m: detect(kestrin.braid_detect_defects_winding, m, ()),
    "braid_word_from_frames": lambda m: kestrin.braid_word_from_frames(frames(m)),
    "BraidWord.from_frames": lambda m: kestrin.BraidWord.from_frames(frames(m)),
    "BraidWord": lambda m: kestrin.BraidWord(3, planted([1, -2, 1, 2], m)),
    "braid_topological_entropy": lambda m: kestrin.braid_topological_entropy(3, planted([1, -2, 1, 2], m, at=2)),
    "VelocityField3D.uniform": lambda m: kestrin.VelocityField3D.uniform(2, 2, 2, 1.0, planted([0.1, 0.2, 0.3], m)),
    "PlaneCurve.from_points": lambda m: kestrin.PlaneCurve.from_points(planted_rows(POINTS, m)),
    "PlaneCurve.from_points features": lambda m: kestrin.PlaneCurve.from_points(POINTS, planted([3.0, 9.0], m)),
    "PlaneCurve.from_callable": from_callable,
    "ConfinedRun.set_q": set_q,
}


def comparable(x):
    """A result as exactly comparable values: arrays as bytes, module objects as their state."""
    if isinstance(x, np.ndarray):
        return x.dtype.str, x.shape, x.tobytes()
    if isinstance(x, (list, tuple)):
        return [comparable(v) for v in x]
    if type(x).__module__ == "kestrin":
        _, (cls, state, arrays) = x.__reduce_ex__(2)
        return cls.__name__, bytes(state), [bytes(a) for a in arrays], repr(x)
    return x


@pytest.mark.parametrize("name", CASES)
def test_a_sequence_emptied_by_its_items_reads_as_given(name):
    call = CASES[name]
    assert comparable(call(True)) == comparable(call(False))


def test_nested_lists_are_read_once_however_shared():
    # Rows shared by reference and a list that holds itself: the snapshot copies each
    # list once (no blow-up), and NumPy refuses the self-nesting one as it would.
    row = [1.0, 0.0]
    shared = [row, [0.0, 1.0], [-1.0, 0.0], row[:1] + [-1.0]]
    assert kestrin.PlaneCurve.from_points(shared).sample(4).shape == (4, 2)
    loop = [[0.0, 0.0]]
    loop.append(loop)
    with pytest.raises(TypeError, match="argument 'points'"):
        kestrin.PlaneCurve.from_points(loop)


# An Emptier in one argument that empties a later one: that argument is read as the
# (empty) list it has become by then, and refused like any short input.
REFUSED = [
    (lambda q, m: kestrin.braid_detect_defects(q, q[:], N, N, 0.07, m), ValueError, "mask has 0 entries"),
    (lambda q, m: kestrin.braid_detect_defects_winding(q, q[:], N, N, m), ValueError, "mask has 0 entries"),
]


@pytest.mark.parametrize("call, exc, match", REFUSED)
def test_an_argument_emptied_before_it_is_read_is_refused(call, exc, match):
    mask = [True] * N * N
    qxx = planted(winding_field()[0], True, also=(mask,))
    with pytest.raises(exc, match=match):
        call(qxx, mask)
