"""The VTK XML files the library writes, read back with the `vtk` package (the reader ParaView
is built on) and compared with the objects they came from: 3D fields as image data, disclination
curves as polylines, the confined mesh and run as triangle grids, and the time series of a 3D
run."""
import json
import os
import pathlib
import re
import xml.etree.ElementTree as ET

import numpy as np
import pytest

import kestrin

vtk = pytest.importorskip("vtk")
from vtk.util.numpy_support import vtk_to_numpy  # noqa: E402


def read(path):
    kind = {".vti": vtk.vtkXMLImageDataReader, ".vtp": vtk.vtkXMLPolyDataReader,
            ".vtu": vtk.vtkXMLUnstructuredGridReader}[pathlib.Path(path).suffix]
    reader = kind()
    reader.SetFileName(str(path))
    reader.Update()
    assert reader.GetErrorCode() == 0
    return reader.GetOutput()


def point_array(data, name):
    return vtk_to_numpy(data.GetPointData().GetArray(name))


def image_fields(path, shape):
    """The point arrays of an image in the grid's (nx, ny, nz, C) layout: VTK runs x fastest."""
    img = read(path)
    nx, ny, nz = shape
    assert img.GetDimensions() == (nx, ny, nz)
    pd = img.GetPointData()
    out = {}
    for k in range(pd.GetNumberOfArrays()):
        a = vtk_to_numpy(pd.GetArray(k))
        out[pd.GetArrayName(k)] = a.reshape(nz, ny, nx, -1).transpose(2, 1, 0, 3)
    return img, out


def full_tensor(q5):
    """(..., 5) stored components as (..., 9) full symmetric tensors, row by row."""
    q11, q12, q13, q22, q23 = np.moveaxis(q5, -1, 0)
    return np.stack([q11, q12, q13, q12, q22, q23, q13, q23, -(q11 + q22)], axis=-1)


def check_q_image(fields, q):
    nx, ny, nz = q.nx, q.ny, q.nz
    np.testing.assert_array_equal(fields["Q"], full_tensor(q.q))
    np.testing.assert_array_equal(fields["S"][..., 0].ravel(), q.scalar_order())
    # The director is the unit eigenvector of the largest eigenvalue.
    d = fields["director"].reshape(-1, 3)
    m = fields["Q"].reshape(-1, 3, 3)
    w, v = np.linalg.eigh(m)
    np.testing.assert_allclose(np.linalg.norm(d, axis=1), 1.0, atol=1e-12)
    np.testing.assert_allclose(np.abs(np.einsum("ki,ki->k", d, v[:, :, 2])), 1.0, atol=1e-9)
    big = np.argmax(np.abs(d), axis=1)
    assert (d[np.arange(len(d)), big] > 0).all()
    assert fields["Q"].shape[:3] == (nx, ny, nz)


# ---- fields, curves, meshes ---------------------------------------------------------------

def test_a_3d_field_reads_back_as_written(tmp_path):
    q = kestrin.QField3D.random_perturbation(6, 5, 4, 0.5, 0.3, 5)
    q.to_vtk(tmp_path / "q.vti")  # os.PathLike, as the os functions take
    img, fields = image_fields(tmp_path / "q.vti", (6, 5, 4))
    assert img.GetSpacing() == (0.5, 0.5, 0.5) and img.GetOrigin() == (0, 0, 0)
    assert sorted(fields) == ["Q", "S", "director"]
    check_q_image(fields, q)


def test_the_director_of_a_uniaxial_field_is_its_axis(tmp_path):
    n = np.array([1.0, -2.0, 0.5]) / np.linalg.norm([1.0, -2.0, 0.5])
    t = 0.6 * (np.outer(n, n) - np.eye(3) / 3)
    q = kestrin.QField3D.uniform(2, 2, 2, 1.0, t[0, 0], t[0, 1], t[0, 2], t[1, 1], t[1, 2])
    q.to_vtk(str(tmp_path / "u.vti"))
    _, fields = image_fields(tmp_path / "u.vti", (2, 2, 2))
    np.testing.assert_allclose(fields["director"].reshape(-1, 3), np.tile(-n, (8, 1)), atol=1e-12)


def test_a_non_finite_vertex_has_no_director(tmp_path):
    a = kestrin.QField3D.random_perturbation(3, 3, 3, 1.0, 0.3, 1).q.reshape(-1, 5).copy()
    a[4, 2] = np.nan
    kestrin.QField3D.from_numpy(a, 3, 3, 3, 1.0).to_vtk(tmp_path / "nan.vti")
    _, fields = image_fields(tmp_path / "nan.vti", (3, 3, 3))
    d = fields["director"].reshape(-1, 3)
    assert np.isnan(d[4]).all() and np.isfinite(np.delete(d, 4, axis=0)).all()


@pytest.fixture(scope="module")
def curves():
    found, _ = kestrin.QField3D.random_perturbation(12, 12, 12, 1.0, 0.3, 3).disclination_curves(0.5)
    assert any(c.is_loop for c in found) and any(not c.is_loop for c in found)
    return found


def test_curves_read_back_as_polylines(tmp_path, curves):
    kestrin.curves_to_vtk(curves, tmp_path / "c.vtp")
    pd = read(tmp_path / "c.vtp")
    assert pd.GetNumberOfLines() == len(curves)
    np.testing.assert_array_equal(vtk_to_numpy(pd.GetPoints().GetData()), np.concatenate([c.points for c in curves]))
    for name, attr in [("cos_beta", "cos_beta"), ("curvature", "curvatures"), ("torsion", "torsions")]:
        np.testing.assert_array_equal(point_array(pd, name), np.concatenate([getattr(c, attr) for c in curves]))
    cells = pd.GetCellData()
    np.testing.assert_array_equal(vtk_to_numpy(cells.GetArray("length")), [c.length for c in curves])
    np.testing.assert_array_equal(vtk_to_numpy(cells.GetArray("is_loop")), [c.is_loop for c in curves])
    # Each line runs through its own points in order; a loop returns to its first point.
    start = 0
    for k, c in enumerate(curves):
        ids = pd.GetCell(k).GetPointIds()
        got = [ids.GetId(i) for i in range(ids.GetNumberOfIds())]
        want = list(range(start, start + len(c))) + ([start] if c.is_loop else [])
        assert got == want
        start += len(c)


def test_no_curves_make_a_file_without_lines(tmp_path):
    kestrin.curves_to_vtk([], tmp_path / "none.vtp")
    pd = read(tmp_path / "none.vtp")
    assert pd.GetNumberOfPoints() == 0 and pd.GetNumberOfLines() == 0


MESH = kestrin.confined_mesh(kestrin.PlaneCurve.epitrochoid(2.0, d=0.8, r=8.0), h_bulk=1.0, h_min=0.3,
                             smooth_passes=2)


def check_mesh_grid(grid, mesh):
    xyz = vtk_to_numpy(grid.GetPoints().GetData())
    np.testing.assert_array_equal(xyz[:, :2], mesh.vertices)
    assert (xyz[:, 2] == 0).all()
    assert grid.GetNumberOfCells() == mesh.n_triangles
    assert {grid.GetCellType(k) for k in range(grid.GetNumberOfCells())} == {vtk.VTK_TRIANGLE}
    np.testing.assert_array_equal(vtk_to_numpy(grid.GetCells().GetConnectivityArray()).reshape(-1, 3),
                                  mesh.triangles)
    wall = point_array(grid, "wall")
    assert np.flatnonzero(wall).tolist() == sorted(mesh.boundary_vertices.tolist())
    np.testing.assert_array_equal(point_array(grid, "wall_normal")[mesh.boundary_vertices, :2],
                                  mesh.boundary_normals)


def test_a_confined_mesh_reads_back_as_triangles(tmp_path):
    MESH.to_vtk(tmp_path / "m.vtu")
    check_mesh_grid(read(tmp_path / "m.vtu"), MESH)


def test_a_confined_run_reads_back_with_its_fields(tmp_path):
    run = kestrin.ConfinedRun(MESH, active_length=4.0, coherence_length=1.0, resolution=1)
    run.step(2)
    run.to_vtk(tmp_path / "r.vtu")
    grid = read(tmp_path / "r.vtu")
    check_mesh_grid(grid, MESH)
    qxx, qxy = run.q.T
    z = np.zeros_like(qxx)
    np.testing.assert_array_equal(point_array(grid, "Q"),
                                  np.stack([qxx, qxy, z, qxy, -qxx, z, z, z, z], axis=1))
    np.testing.assert_array_equal(point_array(grid, "S"), run.order_parameter)
    t = run.director_angle
    np.testing.assert_array_equal(point_array(grid, "director"), np.stack([np.cos(t), np.sin(t), z], axis=1))
    np.testing.assert_array_equal(point_array(grid, "velocity")[:, :2], run.velocity)
    np.testing.assert_array_equal(point_array(grid, "stream_function"), run.stream_function)


@pytest.mark.parametrize("call, exc, match", [
    (lambda d: kestrin.QField3D.zeros(2, 2, 2, 1.0).to_vtk(d / "missing" / "q.vti"), OSError,
     r"^cannot write .*missing/q\.vti: No such file or directory$"),
    (lambda d: MESH.to_vtk(d), OSError, r"^cannot write "),
    (lambda d: kestrin.curves_to_vtk([], 3), TypeError, r"argument 'path'"),
    (lambda d: kestrin.curves_to_vtk([MESH], d / "c.vtp"), TypeError,
     r"argument 'curves': expected DisclinationCurve, got ConfinedMesh"),
    (lambda d: kestrin.curves_to_vtk(5, d / "c.vtp"), TypeError, r"argument 'curves'"),
    (lambda d: kestrin.QField3D.zeros(1, 1, 1, 1.0).to_vtk("a\0b"), ValueError, r"null"),
])
def test_refused_paths_and_arguments_leave_no_file(tmp_path, call, exc, match):
    with pytest.raises(exc, match=match):
        call(tmp_path)
    assert [p for p in tmp_path.rglob("*") if p.is_file()] == []


# ---- the time series of a 3D run -------------------------------------------------------------

def params3d(n):
    p = kestrin.ActiveNematicParams3D.default_test()
    p.nx = p.ny = p.nz = n
    return p


def collection(path):
    """(time, part, file) of every entry of a .pvd collection."""
    root = ET.parse(path).getroot()
    assert root.get("type") == "Collection"
    return [(float(d.get("timestep")), int(d.get("part")), d.get("file")) for d in root.iter("DataSet")]


def test_a_tracked_dry_run_writes_a_series_paraview_opens(tmp_path):
    p = params3d(12)
    q0 = kestrin.QField3D.random_perturbation(12, 12, 12, 1.0, 0.3, 5)
    q, stats = kestrin.run_dry_active_nematic_3d(q0, p, 4, 2, str(tmp_path), True, vtk=True)
    assert collection(tmp_path / "run.pvd") == [
        (2 * p.dt, 0, "fields_000002.vti"), (2 * p.dt, 1, "lines_000002.vtp"),
        (4 * p.dt, 0, "fields_000004.vti"), (4 * p.dt, 1, "lines_000004.vtp")]
    for step, rec in zip((2, 4), stats):
        snap = kestrin.QField3D.from_numpy(np.load(tmp_path / f"q_{step:06d}.npy").reshape(-1, 5), 12, 12, 12, 1.0)
        _, fields = image_fields(tmp_path / f"fields_{step:06d}.vti", (12, 12, 12))
        assert sorted(fields) == ["Q", "S", "director"]
        check_q_image(fields, snap)
        # The lines are the record's: the curves of the snapshot at the record's threshold
        # (max(fraction x peak, floor), so a floor at the threshold reads at it again).
        curves, threshold = snap.disclination_curves(0.25, rec.disclination_threshold)
        assert threshold == rec.disclination_threshold and len(curves) == rec.n_disclination_lines > 0
        pd = read(tmp_path / f"lines_{step:06d}.vtp")
        np.testing.assert_array_equal(vtk_to_numpy(pd.GetPoints().GetData()),
                                      np.concatenate([c.points for c in curves]))
        np.testing.assert_array_equal(point_array(pd, "cos_beta"), np.concatenate([c.cos_beta for c in curves]))


def test_a_bech_run_writes_phi_and_the_velocity(tmp_path):
    p = params3d(6)
    q0 = kestrin.QField3D.random_perturbation(6, 6, 6, 1.0, 0.3, 2)
    phi0 = kestrin.ScalarField3D.uniform(6, 6, 6, 1.0, 0.3)
    kestrin.run_bech_3d(q0, phi0, p, 2, 1, str(tmp_path), False, vtk=True)
    assert [e[1:] for e in collection(tmp_path / "run.pvd")] == [(0, "fields_000001.vti"), (0, "fields_000002.vti")]
    _, fields = image_fields(tmp_path / "fields_000002.vti", (6, 6, 6))
    assert sorted(fields) == ["Q", "S", "director", "phi", "velocity"]
    np.testing.assert_array_equal(fields["phi"], np.load(tmp_path / "phi_000002.npy"))
    np.testing.assert_array_equal(fields["velocity"], np.load(tmp_path / "vel_000002.npy"))
    np.testing.assert_array_equal(fields["Q"], full_tensor(np.load(tmp_path / "q_000002.npy")))


def snapshot_bytes(d):
    # params.json records the call, vtk included, so it differs by that word.
    return {f: (d / f).read_bytes() for f in sorted(os.listdir(d)) if f.endswith((".npy", ".json")) and f != "params.json"}


@pytest.mark.parametrize("bech", [False, True], ids=["dry", "bech"])
def test_the_vtk_files_change_nothing_else(tmp_path, bech):
    p = params3d(6)
    q0 = kestrin.QField3D.random_perturbation(6, 6, 6, 1.0, 0.3, 2)
    phi0 = kestrin.ScalarField3D.uniform(6, 6, 6, 1.0, 0.3)
    outs = []
    for vtk_on in (False, True):
        d = tmp_path / str(vtk_on)
        d.mkdir()
        if bech:
            res = kestrin.run_bech_3d(q0, phi0, p, 3, 1, str(d), True, vtk=vtk_on)
        else:
            res = kestrin.run_dry_active_nematic_3d(q0, p, 3, 1, str(d), True, vtk=vtk_on)
        outs.append((res[0].q.tobytes(), [repr(s) for s in res[-1]], snapshot_bytes(d)))
    assert outs[0] == outs[1]
    calls = [json.loads((tmp_path / str(v) / "params.json").read_text())["call"] for v in (False, True)]
    assert [(c.pop("vtk"), c.pop("out_dir")) for c in calls] == [(False, str(tmp_path / "False")), (True, str(tmp_path / "True"))]
    assert calls[0] == calls[1]
    assert not any(re.search(r"\.(vti|vtp|pvd)$", f) for f in os.listdir(tmp_path / "False"))


def test_vtk_files_are_of_the_run_layout(tmp_path):
    p = params3d(4)
    q0 = kestrin.QField3D.random_perturbation(4, 4, 4, 1.0, 0.3, 2)
    kestrin.run_dry_active_nematic_3d(q0, p, 2, 1, str(tmp_path), True, vtk=True)
    for f in tmp_path.glob("*.npy"):
        f.unlink()
    (tmp_path / "stats.json").unlink()
    (tmp_path / "params.json").unlink()
    (tmp_path / "notes.vti").write_text("kept")
    with pytest.raises(FileExistsError, match=r"fields_000001\.vti, fields_000002\.vti, lines_000001\.vtp "
                                              r"and 2 more"):
        kestrin.run_dry_active_nematic_3d(q0, p, 2, 1, str(tmp_path), False)
    kestrin.run_dry_active_nematic_3d(q0, p, 1, 1, str(tmp_path), False, overwrite=True)
    assert sorted(os.listdir(tmp_path)) == ["notes.vti", "params.json", "q_000001.npy", "stats.json"]
