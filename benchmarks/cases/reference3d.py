"""Vectorised NumPy implementations of the 3D model equations, written from the
equations with full 3x3 tensors (periodic seven-point Laplacian, central
differences, Landau-de Gennes molecular field with the cubic term and rotating
fields, co-rotation, spectral Stokes and Cahn-Hilliard with numpy.fft's complex
transforms), used as the baseline of the 3D benchmarks and tests.

Fields are arrays of shape (nx, ny, nz, 5) (q11, q12, q13, q22, q23),
(nx, ny, nz, 3) and (nx, ny, nz). `c` is any object with the record's
attributes; the electric field constants (epsilon_a, e0, omega_e), which the
record does not show, default to 0."""
import numpy as np


def full(q):
    """(..., 5) stored components to (..., 3, 3) tensors."""
    q11, q12, q13, q22, q23 = (q[..., i] for i in range(5))
    return np.stack([np.stack([q11, q12, q13], -1), np.stack([q12, q22, q23], -1),
                     np.stack([q13, q23, -(q11 + q22)], -1)], -2)


def stored(m):
    return np.stack([m[..., 0, 0], m[..., 0, 1], m[..., 0, 2], m[..., 1, 1], m[..., 1, 2]], -1)


def lap(f, dx):
    s = sum(np.roll(f, sh, ax) for ax in range(3) for sh in (-1, 1))
    return (s - 6.0 * f) / (dx * dx)


def d(f, ax, dx):
    """Periodic central difference along axis `ax`."""
    return (np.roll(f, -1, ax) - np.roll(f, 1, ax)) / (2.0 * dx)


def _get(c, name):
    return getattr(c, name, 0.0)


def field_term(c, t):
    out = np.zeros((3, 3))
    for m, w in ((_get(c, "chi_a") * _get(c, "b0") ** 2, _get(c, "omega_b")),
                 (_get(c, "epsilon_a") * _get(c, "e0") ** 2, _get(c, "omega_e"))):
        n = np.array([np.cos(w * t), np.sin(w * t), 0.0])
        out += m * (np.outer(n, n) - np.eye(3) / 3.0)
    return out


def molecular_field(q, c, dx, t):
    Q = full(q)
    tr = np.einsum("...ab,...ab->...", Q, Q)[..., None, None]
    Q2 = Q @ Q
    a_eff = c.a_landau - c.zeta_eff / 2.0
    H = (c.k_r * full(lap(q, dx)) - a_eff * Q - 2.0 * c.c_landau * tr * Q
         - 3.0 * c.b_landau * (Q2 - tr / 3.0 * np.eye(3)) + field_term(c, t))
    return stored(H)


def dry_step(q, c, dx, t):
    return q + c.dt * (c.gamma_r * molecular_field(q, c, dx, t))


def co_rotation(u, q, lam, dx):
    g = np.stack([d(u, a, dx) for a in range(3)], -2)  # g[..., a, b] = d_a u_b
    D = (g + np.swapaxes(g, -1, -2)) / 2.0
    W = (g - np.swapaxes(g, -1, -2)) / 2.0
    Q = full(q)
    tr = np.einsum("...ab,...ab->...", Q, D)[..., None, None]
    return stored(lam * (D @ Q + Q @ D) + (W @ Q - Q @ W) - 2.0 * lam * Q * tr)


def sine_k(n, dx):
    m = np.arange(n)
    return np.sin(2.0 * np.pi * np.where(m > n // 2, m - n, m) / n) / dx


def _k_grids(shape, dx):
    return np.meshgrid(*(sine_k(n, dx) for n in shape), indexing="ij")


def stokes(q, c, dx):
    f = [-c.zeta_eff * (d(q[..., i0], 0, dx) + d(q[..., i1], 1, dx) + d(q3, 2, dx))
         for i0, i1, q3 in ((0, 1, q[..., 2]), (1, 3, q[..., 4]), (2, 4, -(q[..., 0] + q[..., 3])))]
    fh = [np.fft.fftn(x) for x in f]
    k = _k_grids(q.shape[:3], dx)
    k2 = k[0] ** 2 + k[1] ** 2 + k[2] ** 2
    small = k2 < 1e-14
    k2s = np.where(small, 1.0, k2)
    kf = k[0] * fh[0] + k[1] * fh[1] + k[2] * fh[2]
    u = [np.where(small, 0.0, (fh[a] - k[a] * kf / k2s) / (c.eta * k2s)) for a in range(3)]
    return np.stack([np.fft.ifftn(x).real for x in u], -1)


def ch_step(phi, q, c, dx, dt):
    Q = full(q)
    tr = np.einsum("...ab,...ab->...", Q, Q)
    nl = c.m_l * (c.b_ch * phi ** 3 + c.a_ch * phi - c.chi_ms * tr)
    ph, nh = np.fft.fftn(phi), np.fft.fftn(nl)
    k = _k_grids(phi.shape, dx)
    k2 = k[0] ** 2 + k[1] ** 2 + k[2] ** 2
    k4 = k2 * k2
    lin = -c.m_l * c.kappa_ch * k4
    limit = k4 < 1e-14
    ls = np.where(limit, -1.0, lin)
    e = np.where(limit, 1.0, np.exp(ls * dt))
    phi1 = np.where(limit, dt, np.expm1(ls * dt) / ls)
    return np.fft.ifftn(e * ph + phi1 * (-k2 * nh)).real


def wet_rhs(q, u, c, dx, t):
    adv = sum(u[..., a, None] * d(q, a, dx) for a in range(3))
    return c.gamma_r * molecular_field(q, c, dx, t) - adv + co_rotation(u, q, c.lambda_, dx)


def bech_step(q, phi, c, dx, t):
    """One BECH step without noise: (q, phi, u) after it."""
    u = stokes(q, c, dx)
    q = q + c.dt * wet_rhs(q, u, c, dx, t)
    phi = ch_step(phi, q, c, dx, c.dt)
    return q, phi, u
