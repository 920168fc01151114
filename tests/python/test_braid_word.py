"""Tracking into braid words, the BraidWord class and the topological entropy."""
import math

import numpy as np
import pytest

import kestrin

LN_GOLDEN2 = 2 * math.log((1 + 5 ** 0.5) / 2)


@pytest.mark.parametrize("frames, expected", [
    ([[(0, 0, 1)]], (1, [])),
    ([[(0.0, 0.0, 1), (1.0, 1.0, 1)], [(0.6, 0.0, 1), (0.4, 1.0, 1)]], (2, [1])),  # left-mover higher
    ([[(0.0, 1.0, 1), (1.0, 0.0, 1)], [(0.6, 1.0, 1), (0.4, 0.0, 1)]], (2, [-1])),
    # A frame with two equal x is skipped; the swap is read against the last kept frame.
    ([[(0.0, 0.0, 1), (1.0, 1.0, 1)], [(0.5, 0.0, 1), (0.5, 1.0, 1)], [(0.6, 0.0, 1), (0.4, 1.0, 1)]], (2, [1])),
    # Three strands reversing in one step: c passes b, then a, then b passes a.
    ([[(0.0, 0.0, 1), (1.0, 5.0, 1), (2.0, 10.0, 1)], [(1.9, 0.0, 1), (1.0, 5.0, 1), (0.1, 10.0, 1)]],
     (3, [2, 1, 2])),
    # Extra defects in a later frame are ignored.
    ([[(0.0, 0.0, 1)], [(0.1, 0.0, 1), (5.0, 5.0, -1)]], (1, [])),
    # A strand leaving through the periodic boundary jumps in x and crosses the others.
    ([[(1.0, 0.0, 1), (2.0, 1.0, 1), (63.0, 2.0, 1)], [(1.0, 0.0, 1), (2.0, 1.0, 1), (0.5, 2.0, 1)]],
     (3, [2, 1])),
])
def test_words_from_frames(frames, expected):
    assert kestrin.braid_word_from_frames(frames) == expected
    w = kestrin.BraidWord.from_frames(frames)
    assert (w.n_strands, w.codes) == expected


def test_ties_go_to_the_defect_listed_first():
    # Both candidates are at squared distance 1 from the first worldline. Taking
    # the first listed (x = 1) puts it right of the second strand, a crossing;
    # the second listed (x = -1) would leave the order unchanged.
    frames = [[(0.0, 0.0, 1), (0.5, 5.0, 1)], [(1.0, 0.0, 1), (-1.0, 0.0, 1), (0.5, 5.0, 1)]]
    assert kestrin.braid_word_from_frames(frames) == (2, [1])
    frames[1][:2] = frames[1][1::-1]
    assert kestrin.braid_word_from_frames(frames) == (2, [])


def test_braid_word_members():
    w = kestrin.BraidWord(3, [1, -2, 1])
    assert (w.exponent_sum(), w.permutation(), len(w)) == (1, [2, 1, 0], 3)
    assert str(w) == "{sigma_1 sigma_2^-1 sigma_1}"
    assert repr(w) == "BraidWord(n_strands=3, {sigma_1 sigma_2^-1 sigma_1})"
    assert str(kestrin.BraidWord(1, [])) == "{}"
    assert w == kestrin.BraidWord(3, [1, -2, 1]) and w != kestrin.BraidWord(4, [1, -2, 1])
    assert kestrin.BraidWord(2, [1]) != kestrin.BraidWord(3, [1])
    assert (w == "x") is False and w.__eq__("x") is NotImplemented and w.__lt__(w) is NotImplemented


@pytest.mark.parametrize("codes, period", [
    ([1, 2, 1, 2], [1, 2]), ([1, 2, 1, 2, 1], [1, 2]), ([1, 2, 2], [1, 2, 2]), ([], []), ([1], [1]),
    ([1, -1, 1, -1], [1, -1]), ([2, 2, 2], [2]),
])
def test_fundamental_period(codes, period):
    assert kestrin.BraidWord(4, codes).fundamental_period() == period


def burau_product(n, codes):
    m = np.eye(n)
    for c in codes:
        k = abs(c)
        g = np.eye(n)
        g[k - 1:k + 1, k - 1:k + 1] = [[2, -1], [1, 0]] if c > 0 else [[0, 1], [-1, 2]]
        m = m @ g
    rho = np.abs(np.linalg.eigvals(m)).max()
    return 0.0 if rho <= 1.001 else math.log(rho)


@pytest.mark.parametrize("n, codes, h", [
    (3, [1, -2], LN_GOLDEN2), (3, [], 0.0), (1, [], 0.0), (2, [1], 0.0), (2, [1, 1], 0.0), (3, [1, 2], 0.0),
])
def test_entropy_closed_forms(n, codes, h):
    assert kestrin.braid_topological_entropy(n, codes) == pytest.approx(h, abs=1e-12)
    assert kestrin.BraidWord(n, codes).entropy() == kestrin.braid_topological_entropy(n, codes)


@pytest.mark.parametrize("n, seed", [(4, 1), (6, 2), (9, 3)])
def test_random_words_against_the_plain_product(n, seed):
    rng = np.random.default_rng(seed)
    codes = [int(k) * int(s) for k, s in zip(rng.integers(1, n, 60), rng.choice([-1, 1], 60))]
    assert kestrin.braid_topological_entropy(n, codes) == pytest.approx(burau_product(n, codes), rel=1e-9, abs=1e-12)


def test_long_words_stay_finite_and_scale_with_their_length():
    # The plain product overflows near 1500 generators; the renormalised one
    # gives 5000 times the entropy of one period.
    h = kestrin.braid_topological_entropy(3, [1, -2] * 5000)
    assert h == pytest.approx(5000 * LN_GOLDEN2, rel=1e-12)
    assert math.isfinite(kestrin.BraidWord(30, list(range(1, 30)) * 2000).entropy())


def test_a_million_strands_cost_only_the_block_the_word_uses():
    assert kestrin.BraidWord(10 ** 6, [1, -2]).entropy() == pytest.approx(LN_GOLDEN2, rel=1e-12)


@pytest.mark.parametrize("args, exc, text", [
    ((0, []), ValueError, "n_strands must be >= 1"),
    ((3, [3]), ValueError, "generator code 3 out of range for 3 strands (need 1 <= |code| < n_strands)"),
    ((3, [1, 0]), ValueError, "generator code 0 out of range for 3 strands (need 1 <= |code| < n_strands)"),
    ((3, [-2 ** 31]), ValueError, "generator code -2147483648 out of range for 3 strands"),
    ((0, [2 ** 31]), OverflowError, "argument 'codes': item 0: 2147483648 does not fit in a signed 32-bit integer"),
    ((-1, []), OverflowError, "argument 'n_strands'"),
    ((3, [1.0]), TypeError, "argument 'codes': item 0"),
    ((3, 5), TypeError, "argument 'codes': expected a sequence of integers, got int"),
])
def test_bad_codes(args, exc, text):
    for call in (kestrin.BraidWord, kestrin.braid_topological_entropy):
        with pytest.raises(exc) as info:
            call(*args)
        assert str(info.value).startswith(text)


@pytest.mark.parametrize("frames, exc, text", [
    ([], ValueError, "track requires at least one frame"),
    ([[(0.0, 0.0, 1), (1.0, 1.0, 1)], [(0.0, 0.0, 1)]], ValueError,
     "frame has 1 defects, fewer than the 2 tracked worldlines"),
    ([[(0.0, 0.0, 1)], [(1.0, 0.0, 1), (math.nan, 0.0, 1)]], ValueError, "frame 1 entry 1 has a non-finite position"),
    ([[(0.0, math.inf, 1)]], ValueError, "frame 0 entry 0 has a non-finite position"),
    ([[(0.0, 0.0)]], TypeError, "argument 'frames': frame 0 entry 0: expected a tuple (x, y, charge)"),
    ([[(0.0, 0.0, 1)], [[0.0, 0.0, 1]]], TypeError, "argument 'frames': frame 1 entry 0: expected a tuple"),
    ([[(0.0, 0.0, 1.5)]], TypeError, "argument 'frames': frame 0 entry 0: charge must be an integer"),
    ([[("a", 0.0, 1)]], TypeError, "argument 'frames': frame 0 entry 0: "),
    ([[(0.0, 0.0, 2 ** 64)]], OverflowError, "argument 'frames': frame 0 entry 0: "),
    (5, TypeError, "argument 'frames': expected a sequence of frames, got int"),
])
def test_bad_frames(frames, exc, text):
    for call in (kestrin.braid_word_from_frames, kestrin.BraidWord.from_frames):
        with pytest.raises(exc) as info:
            call(frames)
        assert str(info.value).startswith(text)


def test_charges_keep_their_low_8_bits():
    assert kestrin.braid_word_from_frames([[(0.0, 0.0, 2 ** 63 - 1)]]) == (1, [])
