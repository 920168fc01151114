"""The sweep example's runs give the same bits on a Dask cluster as in this process."""
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))
import sweep  # noqa: E402


def bits(result):
    q, stats = result
    return q.to_numpy().tobytes(), [s.__reduce__()[1] for s in stats]


@pytest.fixture(scope="module")
def tasks():
    return sweep.make_tasks(16, [0.3, 0.6], [1], 60, 20)


def test_two_point_sweep_on_a_local_cluster_matches_in_process_runs(tasks):
    pytest.importorskip("distributed")
    from dask.distributed import Client, LocalCluster
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        remote = sweep.run_dask(tasks, client)
    local = [sweep.run_one(t) for t in tasks]
    assert [bits(r) for r in remote] == [bits(r) for r in local]
    assert len({bits(r)[0] for r in local}) == 2  # the two activities differ


def test_process_pool_sweep_matches_in_process_runs(tasks):
    assert [bits(r) for r in sweep.run_local(tasks, 2)] == [bits(sweep.run_one(t)) for t in tasks]
