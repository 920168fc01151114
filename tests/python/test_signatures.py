"""Every compiled callable's text signature against its declaration in the shipped stub.

The stub is read with `ast` (no type checker needed): parameter names, kinds
and default values of each function, method, static method and constructor
must equal what `inspect.signature` reads from the compiled object.
"""
import ast
import inspect
import pathlib

import pytest

import kestrin

STUB = pathlib.Path(__file__).resolve().parents[2] / "stubs" / "kestrin-stubs" / "__init__.pyi"


def _decorators(node):
    return {d.id if isinstance(d, ast.Name) else ast.unparse(d) for d in node.decorator_list}


def _stub_params(fn, drop_first):
    """(name, kind, default) of each stub parameter, the receiver dropped."""
    a = fn.args
    positional = a.posonlyargs + a.args
    defaults = [inspect.Parameter.empty] * (len(positional) - len(a.defaults)) + [
        ast.literal_eval(d) for d in a.defaults]
    out = [(p.arg, inspect.Parameter.POSITIONAL_ONLY if p in a.posonlyargs else inspect.Parameter.POSITIONAL_OR_KEYWORD,
            d) for p, d in zip(positional, defaults)]
    if a.vararg:
        out.append((a.vararg.arg, inspect.Parameter.VAR_POSITIONAL, inspect.Parameter.empty))
    for p, d in zip(a.kwonlyargs, a.kw_defaults):
        out.append((p.arg, inspect.Parameter.KEYWORD_ONLY, inspect.Parameter.empty if d is None else ast.literal_eval(d)))
    if a.kwarg:
        out.append((a.kwarg.arg, inspect.Parameter.VAR_KEYWORD, inspect.Parameter.empty))
    return out[1:] if drop_first else out


def stub_callables():
    """(qualified name, compiled object getter, stub parameters) for every stub callable."""
    tree = ast.parse(STUB.read_text())
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            if node.name.startswith("__"):
                continue  # private module dunders, like the public-name lists
            yield node.name, (node.name, None), _stub_params(node, False)
        elif isinstance(node, ast.ClassDef):
            for fn in node.body:
                if not isinstance(fn, ast.FunctionDef):
                    continue
                decos = _decorators(fn)
                if "property" in decos or any(d.endswith((".setter", ".deleter")) for d in decos):
                    continue
                if fn.name == "__new__":
                    yield f"{node.name}()", (node.name, "__new__"), _stub_params(fn, True)
                elif not fn.name.startswith("__"):
                    static = "staticmethod" in decos
                    yield f"{node.name}.{fn.name}", (node.name, fn.name), _stub_params(fn, not static)


STUB_CALLABLES = list(stub_callables())


def compiled(where):
    cls, attr = where
    obj = getattr(kestrin, cls)
    if attr in (None, "__new__"):
        return obj, False  # a function, or a class, whose text signature is its constructor's
    raw = vars(obj)[attr]
    return getattr(obj, attr), not isinstance(raw, staticmethod)


def compiled_params(where):
    obj, bound = compiled(where)
    params = list(inspect.signature(obj).parameters.values())
    if bound:
        assert params and params[0].name == "self", "instance method without $self"
        params = params[1:]
    # Text signatures carry defaults as values parsed from their source text.
    return [(p.name, p.kind, p.default) for p in params]


@pytest.mark.parametrize("qualname, where, stub", STUB_CALLABLES, ids=[c[0] for c in STUB_CALLABLES])
def test_text_signature_matches_stub(qualname, where, stub):
    got = compiled_params(where)
    assert got == stub
    # 1 == 1.0 == True: the default's type must agree as well.
    assert [type(d) for *_, d in got] == [type(d) for *_, d in stub]


def test_every_compiled_callable_is_in_the_stub():
    declared = {c[0] for c in STUB_CALLABLES}
    found = set()
    for name, obj in vars(kestrin).items():
        if name.startswith("__"):
            continue
        if isinstance(obj, type):
            if obj.__text_signature__ is not None:
                found.add(f"{name}()")
            for attr, raw in vars(obj).items():
                if not attr.startswith("__") and callable(getattr(obj, attr)):
                    found.add(f"{name}.{attr}")
        else:
            found.add(name)
    assert found == declared
