"""The 3D BECH step as a NumPy user would write it for speed: real transforms
(numpy.fft.rfftn) of each contiguous component, the stored five components
(q11, q12, q13, q22, q23) for everything linear, the six shifted copies of Q
made once for the Laplacian and the differences, the co-rotation on batched
3x3 matrices (matmul), and everything that depends only on the grid and the
parameters (wavenumbers, projection and ETD factors) made once.

The equations are those of reference3d.bech_step: flow from the central-
difference force -zeta div Q by the sine-symbol projection, an Euler step of
Q with the molecular field, advection and co-rotation, then an ETD1
Cahn-Hilliard step of phi from the new Q. The co-rotation is written with
A = lambda D + W, for which lambda (D Q + Q D) + (W Q - Q W) = A Q + (A Q)^T.
"""
import numpy as np

from cases.reference3d import field_term, sine_k

# Stored entry (row, column) of each of the five components, and the full
# tensor's entries as indices into (q11, q12, q13, q22, q23, q33).
STORED = ((0, 0), (0, 1), (0, 2), (1, 1), (1, 2))
FULL = np.array([[0, 1, 2], [1, 3, 4], [2, 4, 5]])
AXES = (0, 1, 2)


def trace_q2(q):
    q11, q12, q13, q22, q23 = (q[..., i] for i in range(5))
    q33 = -(q11 + q22)
    return q11 * q11 + q22 * q22 + q33 * q33 + 2.0 * (q12 * q12 + q13 * q13 + q23 * q23)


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

    def flow(self, dq):
        """Velocity components from the differences dq[a] = Q(+a) - Q(-a) along each axis."""
        fx = dq[0][..., 0] + dq[1][..., 1] + dq[2][..., 2]
        fy = dq[0][..., 1] + dq[1][..., 3] + dq[2][..., 4]
        fz = dq[0][..., 2] + dq[1][..., 4] - (dq[2][..., 0] + dq[2][..., 3])
        scale = -self.c.zeta_eff / (2.0 * self.dx)
        fh = [np.fft.rfftn(scale * f) for f in (fx, fy, fz)]
        kx, ky, kz = self.k
        kf = (kx * fh[0] + ky * fh[1] + kz * fh[2]) * self.over_k2
        return [np.fft.irfftn((fh[a] - k * kf) * self.over_eta_k2, s=self.shape, axes=AXES)
                for a, k in enumerate(self.k)]

    def rhs(self, q, nsum, dq, u, t):
        c, dx = self.c, self.dx
        trq2 = trace_q2(q)
        h = (c.k_r / (dx * dx)) * (nsum - 6.0 * q) - (c.a_landau - c.zeta_eff / 2.0 + 2.0 * c.c_landau * trq2)[
            ..., None] * q
        Q = np.concatenate([q, -(q[..., 0:1] + q[..., 3:4])], -1)[..., FULL]
        if c.b_landau != 0:
            sq = (Q @ Q)[..., (0, 0, 0, 1, 1), (0, 1, 2, 1, 2)]
            sq[..., [0, 3]] -= (trq2 / 3.0)[..., None]
            h -= 3.0 * c.b_landau * sq
        h += np.array([field_term(c, t)[i, j] for i, j in STORED])
        # G[..., a, b] = d_a u_b, A = ((lambda + 1) G + (lambda - 1) G^T) / 2.
        G = np.stack([np.stack([np.roll(v, -1, a) - np.roll(v, 1, a) for v in u], -1) for a in range(3)],
                     -2) / (2.0 * dx)
        lam = c.lambda_
        A = ((lam + 1.0) / 2.0) * G + ((lam - 1.0) / 2.0) * np.swapaxes(G, -1, -2)
        P = A @ Q
        s = P[..., (0, 0, 0, 1, 1), (0, 1, 2, 1, 2)] + P[..., (0, 1, 2, 1, 2), (0, 0, 0, 1, 1)]
        s -= (2.0 * lam * np.einsum("...ab,...ab->...", Q, G))[..., None] * q
        adv = (u[0][..., None] * dq[0] + u[1][..., None] * dq[1] + u[2][..., None] * dq[2]) / (2.0 * dx)
        return c.gamma_r * h - adv + s

    def ch(self, phi, q):
        c = self.c
        nl = c.m_l * (c.b_ch * phi ** 3 + c.a_ch * phi - c.chi_ms * trace_q2(q))
        ph = self.e * np.fft.rfftn(phi) + self.phi1_minus_k2 * np.fft.rfftn(nl)
        return np.fft.irfftn(ph, s=self.shape, axes=AXES)

    def __call__(self, q, phi, t):
        """One step without noise: (q, phi, u) after it, u of shape (nx, ny, nz, 3)."""
        shifted = [(np.roll(q, -1, a), np.roll(q, 1, a)) for a in range(3)]
        dq = [p - m for p, m in shifted]
        nsum = sum(p + m for p, m in shifted)
        u = self.flow(dq)
        q = q + self.c.dt * self.rhs(q, nsum, dq, u, t)
        return q, self.ch(phi, q), np.stack(u, -1)
