"""Errors raised while an argument is converted reach the caller as themselves: a str that
cannot be encoded (a lone surrogate) is a UnicodeEncodeError naming the argument, and an
exception whose class is not made from one message goes through unchanged, never a
TypeError about that class's constructor."""
import math

import pytest

import kestrin

LONE = "ab\ud800"  # no UTF-8 form, and outside the file system's surrogate escapes

MESH = kestrin.confined_mesh(kestrin.PlaneCurve.epitrochoid(2.0, d=0.8, r=6.0), h_bulk=1.0, h_min=0.3,
                             smooth_passes=1)
P3 = kestrin.ActiveNematicParams3D.default_test()
P3.nx = P3.ny = P3.nz = 2
Q3 = kestrin.QField3D.zeros(2, 2, 2, P3.dx)
PHI3 = kestrin.ScalarField3D.uniform(2, 2, 2, P3.dx, 0.1)
POINTS = [(2.0 * math.cos(2 * math.pi * k / 12), math.sin(2 * math.pi * k / 12)) for k in range(12)]


def ellipse(u):
    return 2.0 * math.cos(u), math.sin(u)


# Every parameter that takes a str.
STRINGS = {
    "ConfinedRun wall": (lambda s: kestrin.ConfinedRun(MESH, 4.0, 1.0, 1, wall=s), "wall"),
    "run_dry_active_nematic_3d out_dir": (lambda s: kestrin.run_dry_active_nematic_3d(Q3, P3, 1, 1, s, False),
                                          "out_dir"),
    "run_bech_3d out_dir": (lambda s: kestrin.run_bech_3d(Q3, PHI3, P3, 1, 1, s, False), "out_dir"),
    "PlaneCurve.from_points features": (lambda s: kestrin.PlaneCurve.from_points(POINTS, features=s), "features"),
    "PlaneCurve.from_callable features": (lambda s: kestrin.PlaneCurve.from_callable(ellipse, 16, features=s),
                                          "features"),
}


@pytest.mark.parametrize("name", STRINGS)
def test_a_str_that_cannot_be_encoded_is_a_unicode_encode_error(name):
    call, param = STRINGS[name]
    with pytest.raises(UnicodeEncodeError, match=f"argument '{param}': surrogates not allowed") as info:
        call(LONE)
    assert (info.value.object, info.value.start, info.value.end) == (LONE, 2, 3)


class Refusal(Exception):
    """An exception made from two values, not one message."""

    def __init__(self, code, why):
        super().__init__(code, why)


class Refuses:
    def __float__(self):
        raise Refusal(7, "no")

    def __index__(self):
        raise Refusal(7, "no")


@pytest.mark.parametrize("call", [
    lambda bad: kestrin.ConfinedRun(MESH, bad, 1.0, 1),                    # a float
    lambda bad: kestrin.BraidWord(bad, [1]),                               # an integer
    lambda bad: kestrin.braid_topological_entropy(3, [1, bad]),            # an item of a sequence
])
def test_an_exception_not_made_from_a_message_goes_through_unchanged(call):
    with pytest.raises(Refusal) as info:
        call(Refuses())
    assert info.value.args == (7, "no")


def test_features_reads_the_whole_str():
    # Compared whole, not up to its first NUL: "auto\0..." is not the request "auto".
    with pytest.raises(ValueError, match="features takes a sequence of parameters or the string"):
        kestrin.PlaneCurve.from_points(POINTS, features="auto\0x")
