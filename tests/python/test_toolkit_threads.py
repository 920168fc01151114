"""Lock release, busy guard and error translation of the binding toolkit, driven from two Python threads.

The kestrin module itself releases the interpreter lock nowhere yet, so these
tests use the private `_toolkit_probe` module built next to it with the tests
(found through KESTRIN_TOOLKIT_PROBE, or in the build tree kestrin was
imported from); they are skipped when it is absent. The probe's lock-free
calls wait at a gate that the test opens, so every interleaving is forced,
not timed.
"""
import importlib
import inspect
import os
import pathlib
import sys
import threading
import time

import numpy as np
import pytest

import kestrin


def _load_probe():
    named = os.environ.get("KESTRIN_TOOLKIT_PROBE")
    # <build>/src/python/kestrin*.so -> <build>/tests/probe
    where = named or str(pathlib.Path(kestrin.__file__).resolve().parents[2] / "tests" / "probe")
    if where not in sys.path:
        sys.path.insert(0, where)
    try:
        return importlib.import_module("_toolkit_probe")
    except ImportError:
        if named:  # asked for explicitly (as ctest does): missing is a failure, not a skip
            raise
        return None


probe = _load_probe()
pytestmark = pytest.mark.skipif(probe is None, reason="the _toolkit_probe module is not built")

BUSY = r"^(argument '\w+': )?Cell is in use by another thread$"


class Call:
    """A probe call running in its own thread."""

    def __init__(self, fn, *args):
        self.result = self.error = None
        self.thread = threading.Thread(target=self._run, args=(fn, args), daemon=True)
        self.thread.start()

    def _run(self, fn, args):
        try:
            self.result = fn(*args)
        except BaseException as e:  # noqa: BLE001 - handed to the test
            self.error = e

    def join(self):
        self.thread.join(20)
        assert not self.thread.is_alive()
        if self.error is not None:
            raise self.error
        return self.result


@pytest.fixture
def start():
    """Starts probe calls in threads with the gate closed; opens it and joins them at the end."""
    probe.close_gate()
    calls = []

    def run(fn, *args):
        calls.append(Call(fn, *args))
        return calls[-1]

    yield run
    probe.open_gate()
    for c in calls:
        c.thread.join(20)
    probe.close_gate()


def wait_inside(n):
    # Spinning here runs Python code in this thread, which needs the lock:
    # were it still held by the waiting call, the count would never be seen.
    deadline = time.monotonic() + 10
    while probe.inside() != n:
        assert time.monotonic() < deadline, f"{probe.inside()} calls at the gate, expected {n}"
        time.sleep(0.001)


def test_lock_released_while_shared_borrows_run(start):
    a, b = probe.Cell(1.5), probe.Cell(2.0)
    # The same object as both arguments, and borrowed by two calls at once.
    same = start(probe.hold, a, a)
    mixed = start(probe.hold, a, b)
    wait_inside(2)
    assert sum(i for i in range(10_000)) == 49_995_000  # this thread makes progress meanwhile
    # Reading stays allowed under shared borrows, through every path.
    assert (a.value, a.get(), probe.read(a)) == (1.5, 1.5, 1.5)
    probe.open_gate()
    # Both calls got through the gate instead of timing out with the lock held.
    assert same.join() == (True, 3.0)
    assert mixed.join() == (True, 3.5)
    a.value = 5.0  # every borrow was returned
    assert a.get() == 5.0


MODIFICATIONS = [
    pytest.param(lambda c: setattr(c, "value", 7.0), id="setter"),
    pytest.param(lambda c: c.add(7.0), id="mutating method"),
    pytest.param(lambda c: probe.hold_exclusive(c, 0.0), id="exclusive borrow"),
]


@pytest.mark.parametrize("modify", MODIFICATIONS)
def test_modification_refused_while_borrowed_shared_and_allowed_after(start, modify):
    c = probe.Cell(1.0)
    held = start(probe.hold, c, probe.Cell(0.0))
    wait_inside(1)
    with pytest.raises(RuntimeError, match=BUSY):
        modify(c)
    assert c.value == 1.0
    probe.open_gate()
    assert held.join() == (True, 1.0)
    modify(c)
    assert c.value != 1.0


USES = [
    pytest.param(lambda c: c.value, id="getter"),
    pytest.param(lambda c: c.get(), id="reading method"),
    pytest.param(lambda c: probe.read(c), id="argument read with the lock held"),
    pytest.param(lambda c: probe.hold(probe.Cell(), c, 0.0), id="shared borrow"),
    pytest.param(lambda c: setattr(c, "value", 7.0), id="setter"),
    pytest.param(lambda c: c.add(7.0), id="mutating method"),
]


@pytest.mark.parametrize("use", USES)
def test_any_use_refused_while_borrowed_exclusively(start, use):
    c, other = probe.Cell(1.0), probe.Cell(4.0)
    writer = start(probe.hold_exclusive, c)
    wait_inside(1)
    with pytest.raises(RuntimeError, match=BUSY):
        use(c)
    assert probe.read(other) == 4.0  # only the borrowed object is busy
    probe.open_gate()
    assert writer.join() is True
    assert c.value == 2.0  # the lock-free write landed
    use(c)


def test_borrow_taken_before_a_refused_argument_is_returned(start):
    a, busy = probe.Cell(1.0), probe.Cell(0.0)
    writer = start(probe.hold_exclusive, busy)
    wait_inside(1)
    with pytest.raises(RuntimeError, match="^argument 'b': Cell is in use by another thread$"):
        probe.hold(a, busy, 0.0)
    a.value = 2.0  # the shared borrow of `a` ended with the failed call
    probe.open_gate()
    assert writer.join() is True


INTERNAL = "InternalFault"
THROWN = [
    (0, INTERNAL, "probe: broken invariant"),
    (1, "MemoryError", ""),
    (2, "MemoryError", "probe: too long"),
    (3, INTERNAL, "probe: unexpected"),
    (4, INTERNAL, "unknown C++ exception"),
]


@pytest.mark.parametrize("kind, type_name, message", THROWN)
def test_exception_thrown_without_the_lock_is_translated_with_it(kind, type_name, message):
    with pytest.raises(BaseException) as info:
        probe.throw_inside(kind)
    assert type(info.value).__name__ == type_name and str(info.value) == message
    assert probe.lock_held_at_last_throw()
    if type_name == INTERNAL:
        assert not isinstance(info.value, Exception)


def test_exceptions_from_released_regions_in_two_threads():
    caught = [0, 0]

    def loop(slot):
        for _ in range(300):
            try:
                probe.throw_inside(3)
            except BaseException:  # noqa: BLE001 - counted
                caught[slot] += 1

    threads = [threading.Thread(target=loop, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert caught == [300, 300]


def test_error_value_raised_through_its_translator():
    assert probe.checked_sqrt(6.25) == 2.5
    with pytest.raises(ValueError, match="^invalid parameter: x must not be negative$"):
        probe.checked_sqrt(-1.0)


@pytest.mark.parametrize("make, dtype", [(lambda s: probe.array_f64(s), np.float64),
                                         (lambda s: probe.array_i64(s), np.int64)])
@pytest.mark.parametrize("shape", [(), (0,), (5,), (3, 2), (2, 3, 4, 5), (3, 0, 2)])
def test_new_array_any_dimensionality(make, dtype, shape):
    a = make(list(shape))
    assert a.shape == shape and a.dtype == dtype
    assert a.flags.c_contiguous and a.flags.writeable and a.flags.owndata
    assert np.array_equal(a, np.arange(int(np.prod(shape)), dtype=dtype).reshape(shape))


def test_new_array_owns_a_copy():
    a = probe.array_f64([2, 2])
    a[0, 0] = 9.0
    assert probe.array_f64([2, 2])[0, 0] == 0.0


def test_probe_signatures_come_from_its_sigs():
    assert str(inspect.signature(probe.hold)) == "(a, b, timeout=10.0)"
    assert str(inspect.signature(probe.Cell)) == "(value=0.0)"
    assert str(inspect.signature(probe.Cell.add)) == "(self, /, x)"
