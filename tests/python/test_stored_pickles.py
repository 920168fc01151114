"""Pickles written by earlier builds still load, read back as they were written, and pickle again
to the very same bytes.

The records' pickled forms are generated from their tables (every member in declaration
order, one codec per member type). The states below were pickled with protocol 4 by a build whose
records were still written out by hand; every number in them is distinct, so a member read into
another member's place shows in the attributes, the repr or the checks."""
import base64
import pickle
import zlib

import numpy as np
import pytest

import kestrin

STORED = {
    "ActiveNematicParams": (
        bytes.fromhex(
            "8004953d010000000000008c076b65737472696e948c0f5f5f7265636f6e7374727563745f5f9493948c076b65737472696e948c"
            "134163746976654e656d61746963506172616d7394939443c0010000000000000000000000000004400100000000000000030000"
            "00000000000200000000000000000000000000f03f000000000000f23f000000000000f43f000000000000f63f000000000000f8"
            "3f000000000000fa3f000000000000fc3f000000000000fe3f000000000000004000000000000001400000000000000240000000"
            "00000003400000000000000440000000000000054000000000000006400000000000000740000000000000084000000000000009"
            "4001000000000000009443300000000000000000000000000000f03f000000000000004000000000000008400000000000001040"
            "0000000000001440948594879452942e"),
        'ActiveNematicParams(nx=3, ny=2, zeta_eff=1.5000, a_eff=1.0000, Pi=0.1439)',
        {
            'a_ch': 2.875,
            'a_landau': 1.75,
            'b_ch': 3.0,
            'c_landau': 1.875,
            'chi_ms': 2.625,
            'dt': 1.125,
            'dx': 1.0,
            'eta': 1.625,
            'gamma_l': 2.375,
            'gamma_r': 1.375,
            'k_l': 2.25,
            'k_r': 1.25,
            'kappa_ch': 2.75,
            'lambda_': 2.0,
            'm_l': 3.125,
            'noise_amp': 2.125,
            'nx': 3,
            'ny': 2,
            'xi_l': 2.5,
            'zeta_eff': 1.5,
            'zeta_field': [0.0, 1.0, 2.0, 3.0, 4.0, 5.0],
        },
    ),
    "ActiveNematicParams3D": (
        bytes.fromhex(
            "8004955e010000000000008c076b65737472696e948c0f5f5f7265636f6e7374727563745f5f9493948c076b65737472696e948c"
            "154163746976654e656d61746963506172616d73334494939442100100000100000000000000000000000000c03f050000000000"
            "000006000000000000000700000000000000000000000000e03f000000000000e23f000000000000e43f000000000000e63f0000"
            "00000000e83f000000000000ea3f000000000000ec3f000000000000ee3f000000000000f03f000000000000f13f000000000000"
            "f23f000000000000f33f000000000000f43f000000000000f53f000000000000f63f000000000000f73f000000000000f83f0000"
            "00000000f93f000000000000fa3f000000000000fb3f000000000000fc3f000000000000fd3f000000000000fe3f000000000000"
            "ff3f000000000000004000000000008000400000000000000140000000000080014000000000000002409429879452942e"),
        'ActiveNematicParams3D(nx=5, ny=6, nz=7, zeta_eff=0.7500, a_eff=0.5000, Pi=0.3030)',
        {
            'a_ch': 1.875,
            'a_landau': 0.875,
            'b0': 1.25,
            'b_ch': 1.9375,
            'b_landau': 1.0,
            'c_landau': 0.9375,
            'chi_a': 1.1875,
            'chi_ms': 1.75,
            'dt': 0.5625,
            'dx': 0.5,
            'eta': 0.8125,
            'gamma_l': 1.625,
            'gamma_r': 0.6875,
            'k_l': 1.5625,
            'k_r': 0.625,
            'kappa_ch': 1.8125,
            'lambda_': 1.0625,
            'm_l': 2.0,
            'noise_amp': 1.125,
            'nx': 5,
            'ny': 6,
            'nz': 7,
            'omega_b': 1.3125,
            'xi_l': 1.6875,
            'zeta_eff': 0.75,
        },
    ),
    "SnapStats": (
        bytes.fromhex(
            "8004956f000000000000008c076b65737472696e948c0f5f5f7265636f6e7374727563745f5f9493948c076b65737472696e948c"
            "09536e617053746174739493944330000000000000d03f000000000000e03f070000000000000004000000000000000300000000"
            "000000000000000000e83f9429879452942e"),
        'SnapStats(t=0.250, <S>=0.5000, n_def=7, rho_d=7.5000e-1)',
        {
            'defect_density': 0.75,
            'mean_s': 0.5,
            'n_defects': 7,
            'n_minus': 3,
            'n_plus': 4,
            'time': 0.25,
        },
    ),
    "BechStats": (
        bytes.fromhex(
            "80049587000000000000008c076b65737472696e948c0f5f5f7265636f6e7374727563745f5f9493948c076b65737472696e948c"
            "094265636853746174739493944348000000000000d03f000000000000e03f070000000000000004000000000000000300000000"
            "000000000000000000e83f000000000000f43f000000000000f83f000000000000fc3f9429879452942e"),
        'BechStats(t=0.250, <S>=0.5000, n_def=7, <φ>=1.2500, Var[φ]=1.5000e0)',
        {
            'defect_density': 0.75,
            'mean_grad_phi_sq': 1.75,
            'mean_phi': 1.25,
            'mean_s': 0.5,
            'n_defects': 7,
            'n_minus': 3,
            'n_plus': 4,
            'phi_variance': 1.5,
            'time': 0.25,
        },
    ),
    "DefectInfo": (
        bytes.fromhex(
            "80049560000000000000008c076b65737472696e948c0f5f5f7265636f6e7374727563745f5f9493948c076b65737472696e948c"
            "0a446566656374496e666f9493944320030000000000000009000000000000000000000000000440ffffffffffffffff94298794"
            "52942e"),
        'DefectInfo(plaquette=(3,9), angle=2.500, charge=-1)',
        {
            'angle': 2.5,
            'charge_sign': -1,
            'plaquette': (3, 9),
        },
    ),
    "SnapStats3D": (
        bytes.fromhex(
            "800495a9000000000000008c076b65737472696e948c0f5f5f7265636f6e7374727563745f5f9493948c076b65737472696e948c"
            "0b536e6170537461747333449493944368000000000000f83f000000000000e83f000000000000b03f000000000000c03f050000"
            "000000000002000000000000000000000000001a40000000000000d03f000000000000d83f000000000000e0bf000000000000e4"
            "3f0000000000000240000000000000f23f9429879452942e"),
        'SnapStats3D(time=1.5000, mean_s=0.7500, n_disclination_lines=5, total_line_length=6.5000)',
        {
            'biaxiality_p': 0.0625,
            'disclination_threshold': 0.125,
            'mean_cos_beta': 0.625,
            'mean_line_curvature': 0.25,
            'mean_s': 0.75,
            'mean_surface_gaussian_curvature': -0.5,
            'mean_surface_mean_curvature': 0.375,
            'n_disclination_lines': 5,
            'n_disclination_loops': 2,
            'time': 1.5,
            'total_line_length': 6.5,
        },
    ),
    "BechStats3D": (
        bytes.fromhex(
            "800495a1000000000000008c076b65737472696e948c0f5f5f7265636f6e7374727563745f5f9493948c076b65737472696e948c"
            "0b42656368537461747333449493944360000000000000f83f000000000000e83f000000000000b03f000000000000ec3f000000"
            "000000c03f050000000000000002000000000000000000000000001a40000000000000d03f000000000000d83f000000000000e0"
            "bf000000000000e43f9429879452942e"),
        'BechStats3D(time=1.5000, mean_s=0.7500, mean_phi=0.8750, n_disclination_lines=5, total_line_length=6.5000)',
        {
            'biaxiality_p': 0.0625,
            'disclination_threshold': 0.125,
            'mean_cos_beta': 0.625,
            'mean_line_curvature': 0.25,
            'mean_phi': 0.875,
            'mean_s': 0.75,
            'mean_surface_gaussian_curvature': -0.5,
            'mean_surface_mean_curvature': 0.375,
            'n_disclination_lines': 5,
            'n_disclination_loops': 2,
            'time': 1.5,
            'total_line_length': 6.5,
        },
    ),
}
STORED_RUN = (
    "eNq1VWlYU+kVTgjDFjZZBacOyAy1DFoMIijKuRWMtGVgYNSCbApiCWMZZcCypSIiIBNUmKACHUYtjyiCKPCALMMXqaMgSwQclpElISSB"
    "CIQdylqLN89Tv6fzs+fPm/Oe97zn3Nz73ZugnBWsQVkPjuqXIV9HRrDCuRydwMCIkOCvwt+mUcGRgYHcb7n/VaU7fxV+khUecsIrKvxt"
    "Zb+3GgWLCXiHAhLViA/fqysRil8ih8siB3cq4bKQcfZYqwjczVzCd6WvAuPsYGG9xjTcbX+4yt6yAOyjFmk7KhahtUx0Sa9CDirtS+zV"
    "rRSCw5+1TWX1gJXPJL+4kkrQ+QbKpptb0NikX0zwMJVwGLSsUSmXofpluYd/JYX46NcXP01Rm0MVxbXLrtHL4PTwY4s22gr6vCxyd4zH"
    "LPyuuzxkWUDhiX6zohFOG4Grg8Kwgikqb+7MQKqr9EfQmLfvarpF5S1m55oNz/eiqEPsis9G1pBMxArg35tA3WEzDYUbF5Hmwvcv2M0L"
    "qDuoT4fjMoVaC/1knh+sof33KbZWOoOo9Vr7ntJTVN6JQ3GU7vkiyJGNLqWtUnlF3zp0Hk8TQ57oqNuUNZU33f6N1lDLNBS9Ti7dqruK"
    "5vo2MkI8lmBPboE0K3Ie/X5gyefxUQrxN9Ubqif0x1EUf37D5cxpNOwpDJE/egmpMX9wPTwiAsLsdYxuSRVKuu/b4nhlBlwMLYIC70iB"
    "Jzx4QeJbAf0SUyVP/SlIGLjlln67C/JdXl9S4c6h3+Znz5zxmUFGr9p6njrIkBl537RI1CZxE4mmJBpjvC6JGzCdPokGGK/Q6WG8Htan"
    "4HWwOfhcU4xX7GeE8dqY3yZsP0Osn4LlhpjeGJuvhflqYnso9CZYfROmo/9CvyKoJG7E+I3YHGOMN8H8Fb4aGCp4dRJpmI8StocSVleg"
    "MjaXhvG47gNMr8hVMF6Rq2K8EZarYTo1rK6O9an9wv9dJG3eNPBTGxSvoxAu+Jbda+XJ4B0/CdfMeYNH/jgHCev8IoRl3TnN3LUGhet1"
    "KnEzibmWo6tMvNOpEJy63c/0ktWIxHW9BhG9YJ2etqRJhK/36RAME12r8491iXf+GwjLikta+6b1SB8DwvQL2uTCNkOCu+5nRGhPxL8q"
    "DzUm37sTiFw7gXu+wHf6n2/fG+4hLEpuG5oopAXZbH2D8twaX24eEyB+XpX96tditGabMXqiToqCLmTE6tr0onHvsOWC6lFUyXSbfXTt"
    "GaqzjhT95ZwcOTOT9vYLq+AUzXibSqcc9e5pqf9rbRc09Tkcrq8cQ+lc5fiWLBHUye2exriPoEMHm5TOvxiBv29L8vCYHER/quKX86jj"
    "QLv+VH3CsRPtLvHWZw7LgWVdGENEl6HtlZMdyd5yqH9y57kMNcIPs16sHP9RSJKd/Obe931gM3bhTQBDCnG9DnGmdAkwileY43sFkKu+"
    "Ejud+QYcb1C6Y7Vegl1HZqjZ4jg01+6M6EXZaL7Hozd0RQ7xG/Ldij7pQCaPQhlNqeNwcsayIyNHiI6lbalRrZIBi8PoymQOI2NPWUto"
    "zxDctO/t1tYfQ89bdlhIa34Galj2RIlgJ9H/uKLuTYM/oTjv9n0e0uXONjS59p8QgdexoIVddhTirvZCnPqDZvI7qUnenxlQeu/pEiDF"
    "c8ckMYLEEAy/IPEUiSwST7/n9xAU5/I447CN1T1boGPn739HN7iW1OZMdcU6ZXVaDtO3mztR/s/BdRa0OJ47mXdTgtTHe3wsnogR82rl"
    "7QlbEfIbv9vXc6Qf0VOct6eMd6DA8yUH5icRul084sT4rBRS0jw/rWh4CTMBW85eK30Nh+oihEV7B8GAyG1osxfDvonq+K4rEig6dZTN"
    "sJJA9E52VrX2EByvuSjX+bMAXJ1NShvnOiEkMfjWg7JnUFR8ycvSLhNlDGrZ0gyakGZMdRwh7kZe+/yX/a2EKMA3PUz9yhC6Qnep6Qrr"
    "RHbaP/HVqBLwmS73i6sdglte9Ojr3s0g45Tv3uzbhwxktq5VTzvh7SUqrjYmMkrQK26AuR2On8zKuyDROUik90IAv2ozWUr+fAgum4ty"
    "yw9IIJ9zY0aeKIH+73gJ52hisN683+9fQ0K4aFj1YLbxZzA5aM757gwfUuuJ0abU+zDltCfKxq4eXc1+nhg19QqNLZkUp1sPIJF5zz/C"
    "z4kQ58BWIkIqRvkfn2E35klQ/Q+9fPfrYlR7k113RDyI2nTu5u6N70MVD12fBEjb0emzOwqWCkTwzLjF3cXkR2TQ/mVh5oftwNjCjLVj"
    "i1H19Y/WUh2E4Ey3fG50WQTcZG4K14u7/d/t10YJ"
)

# What validate() says of the two parameter records: the 3D one is refused by the bound that reads
# the library-only kappa_bar_g and epsilon_ch, which no attribute shows.
VALIDATION = {
    "ActiveNematicParams": None,
    "ActiveNematicParams3D": "invalid parameter: dt=5.625e-1 exceeds κ̄_G ETD stability bound dt_max=4.003e-6; "
                             "reduce dt or reduce |κ̄_G|",
}


@pytest.mark.parametrize("name", STORED)
def test_stored_record_loads_as_written_and_pickles_to_the_same_bytes(name):
    data, text, attributes = STORED[name]
    obj = pickle.loads(data)
    assert type(obj) is getattr(kestrin, name)
    assert repr(obj) == text
    got = {a: getattr(obj, a) for a in attributes}
    assert {a: v.tolist() if isinstance(v, np.ndarray) else v for a, v in got.items()} == attributes
    if name in VALIDATION:
        if VALIDATION[name] is None:
            assert obj.validate() is None
        else:
            with pytest.raises(ValueError) as info:
                obj.validate()
            assert str(info.value) == VALIDATION[name]
    assert pickle.dumps(obj, protocol=4) == data


def test_stored_run_loads_with_its_arguments_and_pickles_to_the_same_bytes():
    # A run on a 28-vertex disc, made with every constructor argument away from its default:
    # ConfinedRun(mesh, 3.5, 1.25, 2, q_anchor=-0.5, wall="FreeSlip", wall_h=0.0625, dt=3e-4,
    #             seed=11, picard=3, full_stress=False, elastic_mask=False, elastic_h=0.375,
    #             cg_tol=1e-7, stokes_tol=2e-9)
    data = zlib.decompress(base64.b64decode("".join(STORED_RUN)))
    run = pickle.loads(data)
    assert repr(run) == "ConfinedRun(vertices=28, wall=freeslip, dt=3.00e-4, step=0, t=0.0000)"
    p = run.params()
    assert (p["q_anchor"], p["coherence_length"], p["zeta"]) == (-0.5, 1.25, 1337.469387755102)
    assert run.elastic_mask_vertices == 0
    assert pickle.dumps(run, protocol=4) == data
