"""The shipped type stubs must describe the compiled module exactly."""
import ast
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import kestrin

REPO_STUB = pathlib.Path(__file__).resolve().parents[2] / "stubs" / "kestrin-stubs" / "__init__.pyi"


def test_stubtest_finds_no_drift(tmp_path):
    pytest.importorskip("mypy")
    shutil.copy(REPO_STUB, tmp_path / "kestrin.pyi")
    env = dict(os.environ, MYPYPATH=str(tmp_path))
    res = subprocess.run([sys.executable, "-m", "mypy.stubtest", "kestrin"],
                         capture_output=True, text=True, env=env, cwd=tmp_path)
    assert res.returncode == 0, res.stdout + res.stderr


def test_installed_module_ships_its_stubs():
    where = pathlib.Path(kestrin.__file__).parent
    if "site-packages" not in str(where) and "dist-packages" not in str(where):
        pytest.skip("module imported from a build tree")
    installed = where / "kestrin-stubs" / "__init__.pyi"
    assert installed.read_text() == REPO_STUB.read_text()


# The classes whose attributes and constructor arguments are generated from their records'
# tables; a table's row order is the attributes' order (attributes written by hand
# follow), and its optional arguments' defaults are the members' initial values.
TABLED = ["ActiveNematicParams", "ActiveNematicParams3D", "SnapStats", "BechStats", "SnapStats3D", "BechStats3D",
          "DefectInfo"]


def stub_class(name):
    tree = ast.parse(REPO_STUB.read_text())
    return next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == name)


def stub_attributes(name):
    """(attribute, writable) in stub order: an annotation is writable, a property only with a setter."""
    out = {}
    for node in stub_class(name).body:
        if isinstance(node, ast.AnnAssign):
            out[node.target.id] = True
        elif isinstance(node, ast.FunctionDef):
            decos = [ast.unparse(d) for d in node.decorator_list]
            if "property" in decos:
                out[node.name] = False
            elif f"{node.name}.setter" in decos:
                out[node.name] = True
    return list(out.items())


def compiled_attributes(obj):
    """(attribute, writable) in the class's own order; writing the value back tells a setter."""
    out = []
    for attr, raw in vars(type(obj)).items():
        if type(raw).__name__ != "getset_descriptor" or attr.startswith("__"):
            continue
        try:
            setattr(obj, attr, getattr(obj, attr))
            writable = True
        except AttributeError:
            writable = False
        except (TypeError, ValueError):
            writable = True  # a setter that refuses this value
        out.append((attr, writable))
    return out


@pytest.fixture(scope="module")
def records(tmp_path_factory):
    p, p3 = kestrin.ActiveNematicParams.default_test(), kestrin.ActiveNematicParams3D.default_test()
    p.nx = p.ny = 8
    p3.nx = p3.ny = p3.nz = 4
    q = kestrin.QField2D.random_perturbation(8, 8, 1.0, 0.5, 7)
    q3 = kestrin.QField3D.random_perturbation(4, 4, 4, 1.0, 0.3, 5)
    phi3 = kestrin.ScalarField3D.uniform(4, 4, 4, 1.0, 0.1)
    out = str(tmp_path_factory.mktemp("records"))
    return {
        "ActiveNematicParams": p,
        "ActiveNematicParams3D": p3,
        "SnapStats": kestrin.run_dry_active_nematic(q, p, 1, 1)[1][0],
        "BechStats": kestrin.run_bech(q, kestrin.ScalarField2D.uniform(8, 8, 1.0, 0.1), p, 1, 1)[2][0],
        "SnapStats3D": kestrin.run_dry_active_nematic_3d(q3, p3, 1, 1, out, False, overwrite=True)[1][0],
        "BechStats3D": kestrin.run_bech_3d(q3, phi3, p3, 1, 1, out, False, overwrite=True)[2][0],
        "DefectInfo": kestrin.scan_defects(q, 0.1)[0],
    }


@pytest.mark.parametrize("name", TABLED)
def test_tabled_attributes_stand_in_the_stub_in_table_order_with_their_access(name, records):
    assert compiled_attributes(records[name]) == stub_attributes(name)


@pytest.mark.parametrize("name", ["ActiveNematicParams", "ActiveNematicParams3D"])
def test_a_record_built_from_its_required_arguments_holds_the_stub_defaults(name):
    cls = getattr(kestrin, name)
    new = next(n for n in stub_class(name).body if isinstance(n, ast.FunctionDef) and n.name == "__new__")
    args = new.args.args[1:]
    required = args[:len(args) - len(new.args.defaults)]
    preset = cls.default_test()
    made = cls(**{a.arg: getattr(preset, a.arg) for a in required})
    defaults = {a.arg: ast.literal_eval(d) for a, d in zip(args[len(required):], new.args.defaults)}
    shown = {a: v for a, v in defaults.items() if hasattr(made, a)}
    assert shown and {a: getattr(made, a) for a in shown} == shown
