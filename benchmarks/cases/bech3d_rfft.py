"""The 3D BECH step as a NumPy user would write it for speed: real transforms
(numpy.fft.rfftn over the three grid axes of the stacked components), the
stored five components (q11, q12, q13, q22, q23) throughout, every array op
over the whole grid, and everything that depends only on the grid and the
parameters (wavenumbers, projection and ETD factors) made once.

The equations are those of reference3d.bech_step: flow from the central-
difference force -zeta div Q by the sine-symbol projection, an Euler step of
Q with the molecular field, advection and co-rotation, then an ETD1
Cahn-Hilliard step of phi from the new Q. The co-rotation is written with
A = lambda D + W, for which lambda (D Q + Q D) + (W Q - Q W) = A Q + (A Q)^T.
"""
import numpy as np

from cases.reference3d import field_term, sine_k

# Stored entry (row, column) of each of the five components.
STORED = ((0, 0), (0, 1), (0, 2), (1, 1), (1, 2))


def full_entries(q):
    """The nine entries Q[a][b] of the stored components (views and one new array, q33)."""
    q11, q12, q13, q22, q23 = (q[..., i] for i in range(5))
    q33 = -(q11 + q22)
    return ((q11, q12, q13), (q12, q22, q23), (q13, q23, q33))


class RealTransformStep:
    """BECH steps on (nx, ny, nz, 5), (nx, ny, nz) fields of one grid and parameter record."""

    def __init__(self, shape, c, dx):
        self.shape, self.c, self.dx = tuple(shape), c, dx
        nx, ny, nz = self.shape
        kx = sine_k(nx, dx)[:, None, None]
        ky = sine_k(ny, dx)[None, :, None]
        kz = sine_k(nz, dx)[: nz // 2 + 1][None, None, :]
        k2 = kx * kx + ky * ky + kz * kz
        self.k = (kx, ky, kz)
        # Projection: u = (f - k (k . f) / k^2) / (eta k^2), zero where k^2 < 1e-14.
        small = k2 < 1e-14
        safe = np.where(small, 1.0, k2)
        self.over_k2 = np.where(small, 0.0, 1.0 / safe)
        self.over_eta_k2 = np.where(small, 0.0, 1.0 / (c.eta * safe))
        # ETD1 of phi: phi <- E phi + phi1 (-k^2 N).
        k4 = k2 * k2
        limit = k4 < 1e-14
        lin = np.where(limit, -1.0, -c.m_l * c.kappa_ch * k4)
        self.e = np.where(limit, 1.0, np.exp(lin * c.dt))
        self.phi1_minus_k2 = np.where(limit, c.dt, np.expm1(lin * c.dt) / lin) * -k2

    def diff(self, f, axis):
        return (np.roll(f, -1, axis) - np.roll(f, 1, axis)) / (2.0 * self.dx)

    def flow(self, dq):
        """Velocity (nx, ny, nz, 3) from the central differences dq[a] of Q along each axis."""
        c = self.c
        fx = dq[0][..., 0] + dq[1][..., 1] + dq[2][..., 2]
        fy = dq[0][..., 1] + dq[1][..., 3] + dq[2][..., 4]
        fz = dq[0][..., 2] + dq[1][..., 4] - (dq[2][..., 0] + dq[2][..., 3])
        fh = np.fft.rfftn(-c.zeta_eff * np.stack([fx, fy, fz], -1), axes=(0, 1, 2))
        kx, ky, kz = self.k
        kf = (kx * fh[..., 0] + ky * fh[..., 1] + kz * fh[..., 2]) * self.over_k2
        uh = np.stack([(fh[..., a] - k * kf) * self.over_eta_k2 for a, k in enumerate(self.k)], -1)
        return np.fft.irfftn(uh, s=self.shape, axes=(0, 1, 2))

    def rhs(self, q, dq, u, t):
        c, dx = self.c, self.dx
        Q = full_entries(q)
        trq2 = (q[..., 0] ** 2 + q[..., 3] ** 2 + Q[2][2] ** 2
                + 2.0 * (q[..., 1] ** 2 + q[..., 2] ** 2 + q[..., 4] ** 2))
        lap = (sum(np.roll(q, s, a) for a in range(3) for s in (-1, 1)) - 6.0 * q) / (dx * dx)
        h = c.k_r * lap - (c.a_landau - c.zeta_eff / 2.0 + 2.0 * c.c_landau * trq2)[..., None] * q
        if c.b_landau != 0:
            sq = np.stack([sum(Q[i][m] * Q[m][j] for m in range(3)) for i, j in STORED], -1)
            sq[..., [0, 3]] -= (trq2 / 3.0)[..., None]
            h -= 3.0 * c.b_landau * sq
        h += np.array([field_term(c, t)[i, j] for i, j in STORED])
        # g[a][b] = d_a u_b, A = ((lambda + 1) g + (lambda - 1) g^T) / 2.
        lam = c.lambda_
        du = [self.diff(u, a) for a in range(3)]
        g = [[du[a][..., b] for b in range(3)] for a in range(3)]
        A = [[((lam + 1.0) * g[a][b] + (lam - 1.0) * g[b][a]) / 2.0 for b in range(3)] for a in range(3)]
        q_dot_g = sum(Q[a][b] * g[a][b] for a in range(3) for b in range(3))
        P = [[sum(A[i][m] * Q[m][j] for m in range(3)) for j in range(3)] for i in range(3)]
        s = np.stack([P[i][j] + P[j][i] for i, j in STORED], -1) - (2.0 * lam * q_dot_g)[..., None] * q
        adv = u[..., 0, None] * dq[0] + u[..., 1, None] * dq[1] + u[..., 2, None] * dq[2]
        return c.gamma_r * h - adv + s

    def ch(self, phi, q):
        c = self.c
        q33 = -(q[..., 0] + q[..., 3])
        trq2 = (q[..., 0] ** 2 + q[..., 3] ** 2 + q33 ** 2 + 2.0 * (q[..., 1] ** 2 + q[..., 2] ** 2 + q[..., 4] ** 2))
        nl = c.m_l * (c.b_ch * phi ** 3 + c.a_ch * phi - c.chi_ms * trq2)
        ph = self.e * np.fft.rfftn(phi) + self.phi1_minus_k2 * np.fft.rfftn(nl)
        return np.fft.irfftn(ph, s=self.shape)

    def __call__(self, q, phi, t):
        """One step without noise: (q, phi, u) after it."""
        dq = [self.diff(q, a) for a in range(3)]
        u = self.flow(dq)
        q = q + self.c.dt * self.rhs(q, dq, u, t)
        return q, self.ch(phi, q), u
