"""A plain-Python xoshiro256++ seeded by SplitMix64, with the Box-Muller pairs
of the noise source, to check the library's seeded fields and noise."""
import math

M64 = (1 << 64) - 1


def _mix(z):
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
    return z ^ (z >> 31)


def _rotl(x, k):
    return ((x << k) | (x >> (64 - k))) & M64


class Xoshiro:
    def __init__(self, seed):
        self.s = [_mix((seed + k * 0x9E3779B97F4A7C15) & M64) for k in range(1, 5)]

    def next(self):
        s = self.s
        result = (_rotl((s[0] + s[3]) & M64, 23) + s[0]) & M64
        t = (s[1] << 17) & M64
        s[2] ^= s[0]
        s[3] ^= s[1]
        s[1] ^= s[2]
        s[0] ^= s[3]
        s[2] ^= t
        s[3] = _rotl(s[3], 45)
        return result

    def pair(self):
        u1 = (self.next() >> 11) * 2.0 ** -53
        u2 = (self.next() >> 11) * 2.0 ** -53
        r = math.sqrt(-2.0 * math.log(max(u1, 2.0 ** -1022)))
        th = 2.0 * math.pi * u2
        return r * math.cos(th), r * math.sin(th)

    def five(self):
        a, b = self.pair()
        c, e = self.pair()
        f, _ = self.pair()
        return [a, b, c, e, f]
