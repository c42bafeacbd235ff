#!/usr/bin/python3
"""Designs the oriented quadrature kernel banks of the wavelet edge filters and prints them as
C++ tables:

    /usr/bin/python3 scripts/tdwl_kernels.py > engine/vxlib/src/waveletedge/tdwl_kernels.cpp

Needs NumPy and SciPy (Debian's python3-numpy and python3-scipy, which python3-skimage brings).

Pair 0 of each bank (axis along +x) is given. Every other pair starts as pair 0 rotated to its
axis by band-limited resampling, restricted to the exact lattice symmetries of its angle, and
is then moved as little as possible (least squares) until its sum, its sums of squares and the
peak of its pair response take the design figures and the summed even kernels of the bank have
the design centre and response, while each pair response stays one-sided, rises to its peak,
falls after it and ends near the design value at the Nyquist frequency. The pair at 90 degrees
keeps pair 0's kernels transposed (the odd one negated), its even kernel plus a small term that
alternates in sign from row to row. The pairs that mirror images of a designed pair can give
are those images, exactly.
"""
import math

import numpy as np
from scipy.optimize import minimize

PAIR0 = {
    7: (
        [[0.190827, -0.042730, -0.036909, 0.009806],
         [0.122209, -0.024943, -0.015864, -0.000794],
         [0.039655, 0.004607, 0.000515, -0.011184],
         [0.017498, 0.010886, -0.002064, -0.003656]],
        [[0.0, 0.138808, -0.042525, 0.022059],
         [0.0, 0.085787, -0.021359, 0.020594],
         [0.0, 0.025216, 0.009954, 0.009559],
         [0.0, 0.011995, 0.011897, 0.002033]],
    ),
    9: (
        [[0.094291, -0.032475, -0.009100, 0.003420, -0.006989],
         [0.082806, -0.025664, -0.009286, 0.001644, -0.005286],
         [0.057749, -0.011395, -0.009273, -0.001540, -0.002388],
         [0.035052, 0.000019, -0.007973, -0.003267, -0.001255],
         [0.021088, 0.005006, -0.005304, -0.003449, -0.001639]],
        [[0.0, 0.064790, -0.030146, 0.017989, -0.011744],
         [0.0, 0.057356, -0.023222, 0.014270, -0.009754],
         [0.0, 0.041032, -0.009020, 0.006939, -0.005360],
         [0.0, 0.025846, 0.001847, 0.002176, -0.001626],
         [0.0, 0.015836, 0.006220, 0.001395, 0.000055]],
    ),
}
DIFF_MAX = 3e-4  # largest row-alternating difference of the 90-degree even kernel
MARGIN = 2e-4  # kept from every bound, well above what rounding the taps to 1e-6 moves

# Tap t of an n x n kernel is row t // n (top to bottom), column t % n; its coordinates are
# x to the right and y toward the top row, both from the centre.
ID = lambda x, y: (x, y)
POINT = lambda x, y: (-x, -y)
SWAP = lambda x, y: (y, x)  # mirror about the 45-degree diagonal
ANTISWAP = lambda x, y: (-y, -x)  # mirror about the 135-degree diagonal; the matrix transpose
MIRROR_X = lambda x, y: (-x, y)
TURN = lambda x, y: (y, -x)  # sample at the point turned by -90 degrees: the kernel turns by +90


def coords(n):
    r = n // 2
    return [(t % n - r, r - t // n) for t in range(n * n)]


def index(n, x, y):
    r = n // 2
    return (r - y) * n + (x + r)


def from_quarter(q, odd):
    return np.array([(-1 if odd and x < 0 else 1) * q[abs(y)][abs(x)] for x, y in coords(2 * len(q) - 1)])


class Kernel:
    """Affine map of the parameter vector: taps = c + M p."""

    def __init__(self, c, m):
        self.c, self.m = c, m

    def taps(self, p):
        return self.c + self.m @ p

    def image(self, n, f, sign=1.0):
        """k'(x, y) = sign * k(f(x, y))."""
        rows = [index(n, *f(x, y)) for x, y in coords(n)]
        return Kernel(sign * self.c[rows], sign * self.m[rows])


class Params:
    def __init__(self):
        self.start = []

    def add(self, values):
        first = len(self.start)
        self.start.extend(values)
        return first


def fixed(values, count):
    return Kernel(np.asarray(values, float), np.zeros((len(values), count)))


def orbits(n, group):
    """The tap orbits of a group of (map, sign), leaving out those the group forces to 0."""
    found, seen = [], set()
    for x, y in coords(n):
        if index(n, x, y) in seen:
            continue
        orbit, zero = {}, False
        for f, s in group:
            img = index(n, *f(x, y))
            zero |= img in orbit and orbit[img] != s
            orbit[img] = s
        seen.update(orbit)
        if not zero:
            found.append(orbit)
    return found


def symmetric(n, group, init, params, count):
    """A free kernel under the group, starting at the group average of init."""
    found = orbits(n, group)
    first = params.add([sum(s * init[t] for t, s in o.items()) / len(o) for o in found])
    m = np.zeros((n * n, count))
    for k, o in enumerate(found):
        for t, s in o.items():
            m[t, first + k] = s
    return Kernel(np.zeros(n * n), m)


def rotated(values, n, theta):
    """Band-limited (sinc) resampling of a kernel turned counter-clockwise by theta."""
    c, s = math.cos(theta), math.sin(theta)
    q = np.array(coords(n), float)
    out = []
    for x, y in coords(n):
        u, v = x * c + y * s, -x * s + y * c
        out.append(np.sum(values * np.sinc(u - q[:, 0]) * np.sinc(v - q[:, 1])))
    return np.array(out)


def axis_weights(n, theta, w):
    """cos and sin of w times each tap's projection on the axis at theta."""
    u = np.array([x * math.cos(theta) + y * math.sin(theta) for x, y in coords(n)])
    return np.cos(w * u), np.sin(w * u), u


class Linear:
    def __init__(self, terms):  # (kernel, tap weights)
        self.g = sum(wt @ k.m for k, wt in terms)
        self.c = sum(wt @ k.c for k, wt in terms)


def pair_response(even, odd, n, theta, w):
    cs, sn, _ = axis_weights(n, theta, w)
    return Linear([(even, cs), (odd, sn)])


def pair_slope(even, odd, n, theta, w):
    cs, sn, u = axis_weights(n, theta, w)
    return Linear([(even, -u * sn), (odd, u * cs)])


def design(n, pairs, centre, responses, opposite, nyquist):
    e0, o0 = from_quarter(PAIR0[n][0], False), from_quarter(PAIR0[n][1], True)
    # Count the parameters first, then build the kernels over the full vector.
    params = Params()
    plan = []
    for pair_design in pairs:
        theta = math.radians(pair_design["angle"])
        if pair_design["kind"] == "transpose":
            first = params.add([0.0] * ((n // 2 + 1) ** 2))
            plan.append((pair_design, first))
        else:
            plan.append((pair_design, None))
            if pair_design["kind"] == "diagonal":
                eg = [(ID, 1), (SWAP, 1), (ANTISWAP, 1), (POINT, 1)]
                ridge, axis = (SWAP, ANTISWAP) if pair_design["angle"] == 135 else (ANTISWAP, SWAP)
                og = [(ID, 1), (ridge, -1), (axis, 1), (POINT, -1)]
            else:
                eg, og = [(ID, 1), (POINT, 1)], [(ID, 1), (POINT, -1)]
            pair_design["groups"] = (eg, og, rotated(e0, n, theta), rotated(o0, n, theta))
            params.add([0.0] * (len(orbits(n, eg)) + len(orbits(n, og))))
    count = len(params.start)
    build = Params()
    kernels = {0: (fixed(e0, count), fixed(o0, count))}
    bounds = [(None, None)] * count
    for pair_design, first in plan:
        if pair_design["kind"] == "transpose":
            r = n // 2
            m = np.zeros((n * n, count))
            for t, (x, y) in enumerate(coords(n)):
                m[t, first + abs(x) * (r + 1) + abs(y)] = (-1) ** abs(y)
            build.add([0.0] * ((r + 1) ** 2))
            for i in range((r + 1) ** 2):
                bounds[first + i] = (0.0, DIFF_MAX) if pair_design["sign"] > 0 else (-DIFF_MAX, 0.0)
            even = Kernel(e0[[index(n, *ANTISWAP(x, y)) for x, y in coords(n)]], m)
            odd = fixed(-o0[[index(n, *ANTISWAP(x, y)) for x, y in coords(n)]], count)
        else:
            eg, og, ie, io = pair_design["groups"]
            even = symmetric(n, eg, ie, build, count)
            odd = symmetric(n, og, io, build, count)
        kernels[pair_design["pair"]] = (even, odd)
        for derived, f in pair_design.get("images", []):
            kernels[derived] = (even.image(n, f), odd.image(n, f))
    p0 = np.array(build.start)
    total = len(kernels)

    eq_lin, eq_t, ss = [], [], []
    ineq = []  # (Linear, sign, bound): sign * (value - bound) >= 0
    for pair_design, _ in plan:
        o = pair_design["pair"]
        even, odd = kernels[o]
        theta = math.radians(o * 180.0 / total)
        eq_lin.append(Linear([(even, np.ones(n * n))]))
        eq_t.append(pair_design["dc"])
        ss.append((even, pair_design["ss_even"]))
        if pair_design["kind"] != "transpose":
            ss.append((odd, pair_design["ss_odd"]))
        wp = pair_design["peak_at"]
        if "peak" in pair_design:
            eq_lin += [pair_response(even, odd, n, theta, wp), pair_slope(even, odd, n, theta, wp)]
            eq_t += [pair_design["peak"], 0.0]
        else:
            # The 90-degree pair only has to keep pair 0's peak to the figures' precision.
            (w_lo, w_hi), (h_lo, h_hi) = pair_design["peak_within"], pair_design["peak_between"]
            ineq += [(pair_slope(even, odd, n, theta, w_lo), 1, 0.0), (pair_slope(even, odd, n, theta, w_hi), -1, 0.0)]
            for w in (w_lo, wp, w_hi):
                ineq.append((pair_response(even, odd, n, theta, w), -1, h_hi - MARGIN))
            ineq.append((pair_response(even, odd, n, theta, wp), 1, h_lo + MARGIN))
        for w in np.arange(0.0, math.pi + 1e-9, 0.01):
            if w < wp - 0.03:
                ineq.append((pair_slope(even, odd, n, theta, w), 1, 0.0))
            elif w > wp + 0.03:
                ineq.append((pair_slope(even, odd, n, theta, w), -1, 0.0))
            if 0.2 - 1e-9 <= w <= 2.8 + 1e-9:
                h = pair_response(even, odd, n, theta, -w)
                ineq += [(h, -1, opposite - MARGIN), (h, 1, -opposite + MARGIN)]
        cs, _, _ = axis_weights(n, theta, math.pi)
        for resp in (pair_response(even, odd, n, theta, math.pi), Linear([(even, cs)])):
            ineq += [(resp, 1, nyquist[0] + MARGIN), (resp, -1, nyquist[1] - MARGIN)]
    evens = [kernels[o][0] for o in sorted(kernels)]
    unit = np.array([1.0 if (x, y) == (0, 0) else 0.0 for x, y in coords(n)])
    if centre is not None:
        eq_lin.append(Linear([(e, unit) for e in evens]))
        eq_t.append(centre)
    # The summed response is given to two decimals, along x and (by the near symmetry) along y;
    # it is held inside the rounding interval and drawn to the figure itself.
    pull, pull_t = [], []
    for axis in (0, 1):
        ts = np.array([c[axis] for c in coords(n)], float)
        for frac, value in responses:
            resp = Linear([(e, np.cos(frac * math.pi * ts)) for e in evens])
            ineq += [(resp, 1, value - 0.005 + MARGIN), (resp, -1, value + 0.005 - MARGIN)]
            pull.append(resp.g)
            pull_t.append(value - resp.c)
    a_pull, b_pull = np.array(pull), np.array(pull_t)

    a_eq = np.array([f.g for f in eq_lin])
    b_eq = np.array([t - f.c for f, t in zip(eq_lin, eq_t)])
    a_in = np.array([s * f.g for f, s, _ in ineq])
    b_in = np.array([s * (f.c - b) for f, s, b in ineq])

    def eq_fun(p):
        return np.concatenate([a_eq @ p - b_eq, [k.taps(p) @ k.taps(p) - t for k, t in ss]])

    def eq_jac(p):
        return np.vstack([a_eq] + [2 * k.taps(p) @ k.m for k, _ in ss])

    scale = 1e4  # keeps SLSQP's line search away from round-off

    def solve(start, weight):
        def cost(p):
            return scale * (np.sum((p - p0) ** 2) + weight * np.sum((a_pull @ p - b_pull) ** 2))

        def cost_grad(p):
            return scale * (2 * (p - p0) + 2 * weight * (a_pull.T @ (a_pull @ p - b_pull)))

        return minimize(cost, start, jac=cost_grad, method="SLSQP", bounds=bounds,
                        constraints=[dict(type="eq", fun=eq_fun, jac=eq_jac),
                                     dict(type="ineq", fun=lambda p: a_in @ p + b_in, jac=lambda p: a_in)],
                        options=dict(maxiter=2000, ftol=1e-14))

    # First the least change that meets every figure, then from there towards the summed
    # response's own figures.
    res = solve(solve(p0, 0.0).x, 10.0)
    e = eq_fun(res.x)
    i = a_in @ res.x + b_in
    if np.abs(e).max() > 1e-7 or i.min() < -1e-7:
        raise RuntimeError(f"{n}x{n} design: {res.message}; equalities off by {np.abs(e).max():.2e} "
                           f"(worst {np.abs(e).argmax()}), inequalities by {min(0.0, i.min()):.2e} "
                           f"(worst {i.argmin()})")
    p = np.round(res.x, 6)
    return [(np.round(kernels[o][0].taps(p), 6), np.round(kernels[o][1].taps(p), 6)) for o in sorted(kernels)]


def bank7():
    return design(7, [
        dict(pair=1, angle=45, kind="diagonal", dc=0.2756, ss_even=0.0823, ss_odd=0.0820, peak=1.472, peak_at=2.29),
        dict(pair=2, angle=90, kind="transpose", sign=1, dc=0.2386, ss_even=0.0815, peak_at=2.17,
             peak_within=(2.166, 2.174), peak_between=(1.3805, 1.3815)),
        dict(pair=3, angle=135, kind="diagonal", dc=0.2753, ss_even=0.0823, ss_odd=0.0821, peak=1.472, peak_at=2.29),
    ], 0.7661, [(0.25, 1.03), (0.5, 1.07), (0.75, 0.96), (1.0, 0.82)], 0.145, (0.57, 0.58))


def bank9():
    return design(9, [
        dict(pair=1, angle=22.5, kind="free", dc=0.11524, ss_even=0.04005, ss_odd=0.0401, peak=1.384, peak_at=2.42,
             images=[(3, SWAP), (5, TURN), (7, MIRROR_X)]),
        dict(pair=4, angle=90, kind="transpose", sign=1, dc=0.07384, ss_even=0.0398, peak_at=2.375,
             peak_within=(2.371, 2.385), peak_between=(1.4065, 1.4075)),
        dict(pair=6, angle=135, kind="diagonal", dc=0.17484, ss_even=0.0406, ss_odd=0.0404, peak=1.431, peak_at=2.44,
             images=[(2, MIRROR_X)]),
    ], 0.7648, [(0.25, 0.98), (0.5, 0.94), (0.75, 1.04), (1.0, 0.76)], 0.10, (0.50, 0.60))


def emit(name, n, bank):
    lines = [f"const float {name}[{len(bank) * 2 * n * n}] = {{"]
    for o, (even, odd) in enumerate(bank):
        for label, k in (("even", even), ("odd", odd)):
            lines.append(f"    // pair {o}, {label}")
            for row in range(n):
                lines.append("    " + " ".join(f"{v + 0.0:.6f}f," for v in k[row * n:(row + 1) * n]))
    lines.append("};")
    return "\n".join(lines)


if __name__ == "__main__":
    b7, b9 = bank7(), bank9()
    print("// The oriented quadrature kernel banks, generated by scripts/tdwl_kernels.py: change the")
    print("// design there, not the tables here. Pair o is kernel 2o (even) followed by 2o + 1 (odd),")
    print("// rows top to bottom.")
    print('#include "vxlib/waveletedge/tdwl_1s.h"\n')
    print("// clang-format off")
    print(emit("tdwlEvenOddKernels7", 7, b7))
    print()
    print(emit("tdwlEvenOddKernels9", 9, b9))
    print("// clang-format on")
