"""NumPy implementations of the module's seven computations, written the plain way.

Each follows the module's algorithm step for step (the same operators, step times, optimizer
rules and constants) so its results can be checked against the module's before either is timed.
They are benchmark baselines, not tests of the module's bit patterns: NumPy sums in its own order.
"""

import math

import numpy as np

DIM = 13
PI = 3.141592653589793
HALF_PI = 1.5707963267948966
TWO_PI = 6.283185307179586
UNIFORM_AMPLITUDE = 0.2773500981126146


# ---------------------------------------------------------------------------------------------
# Graph, Hamiltonian and walks


def laplacian(adjacency):
    """L = D - A of an adjacency list of 13 nodes."""
    a = np.zeros((DIM, DIM))
    for u, neighbours in enumerate(adjacency):
        for v in neighbours:
            a[u, v] = 1.0
    return np.diag(a.sum(axis=1)) - a


def hamiltonian(adjacency):
    """H = -L (coupling 1, no on-site terms) and its eigenpairs, ascending."""
    h = -laplacian(adjacency)
    energies, vectors = np.linalg.eigh(h)
    return h, energies, vectors


def step_count(t_max, dt):
    """ceil(t_max / dt), saturated to the unsigned 64-bit range (NaN or negative gives 0)."""
    with np.errstate(all="ignore"):
        q = np.float64(t_max) / np.float64(dt)
    if q != q or q < 0:
        return 0
    if math.isinf(q):
        return 2**64 - 1
    return min(math.ceil(q), 2**64 - 1)


def evolution(energies, vectors, t):
    """U(t) = V diag(e^(-iEt)) V^T."""
    return (vectors * np.exp(-1j * energies * t)) @ vectors.T


def walk(adjacency, source_nodes, t_max=10.0, dt=0.1):
    """run_quantum_walk: time 0, then min(k dt, t_max) for k = 1..S; each step from psi(0)."""
    _, energies, vectors = hamiltonian(adjacency)
    psi0 = np.zeros(DIM, complex)
    psi0[list(source_nodes)] = 1.0
    psi0 /= np.linalg.norm(psi0)
    times = [0.0]
    rows = [np.abs(psi0) ** 2]
    for k in range(1, step_count(t_max, dt) + 1):
        t = min(k * dt, t_max)
        times.append(t)
        rows.append(np.abs(evolution(energies, vectors, t) @ psi0) ** 2)
    return {"times": times, "probabilities": rows, "final_state": rows[-1].copy()}


def centrality(adjacency, t_max=10.0, dt=0.1):
    """Probabilities summed over the 13 start nodes and S steps, / (13 S), then / the largest."""
    _, energies, vectors = hamiltonian(adjacency)
    steps = step_count(t_max, dt)
    scores = np.zeros(DIM)
    for s in range(1, steps + 1):
        u = evolution(energies, vectors, s * dt)
        scores += (np.abs(u) ** 2).sum(axis=1)  # column i is the walk from |i>
    with np.errstate(invalid="ignore"):
        scores /= float(DIM * steps)
    m = np.nanmax(scores) if not np.all(np.isnan(scores)) else 0.0
    if m > 0:
        scores /= m
    return scores


def anomaly(base_adjacency, current_adjacency, t_max=10.0, dt=0.1):
    return np.abs(centrality(base_adjacency, t_max, dt) - centrality(current_adjacency, t_max, dt))


def connectivity(adjacency, source_nodes, t_max=10.0, dt=0.1):
    """Mixing time (first step with max |p - 1/13| < 0.1), last distribution, its variance."""
    _, energies, vectors = hamiltonian(adjacency)
    psi0 = np.zeros(DIM, complex)
    if len(source_nodes) == 0:
        psi0[0] = 1.0
    else:
        psi0[list(source_nodes)] = 1.0
        psi0 /= np.linalg.norm(psi0)
    steps = step_count(t_max, dt)
    hitting = np.zeros(DIM)
    mixing = t_max
    for s in range(1, steps + 1):
        t = s * dt
        p = np.abs(evolution(energies, vectors, t) @ psi0) ** 2
        if np.nanmax(np.abs(p - 1.0 / DIM)) < 0.1 and mixing == t_max:
            mixing = t
        if s == steps:
            hitting = p
    mean = hitting.sum() / DIM
    return {
        "mixing_time": mixing,
        "hitting_probabilities": list(hitting),
        "distribution_variance": ((hitting - mean) ** 2).sum() / DIM,
        "effective_diameter": mixing / dt,
    }


# ---------------------------------------------------------------------------------------------
# Evaluation cache key


def parameter_key(params):
    def one(x):
        if x != x:
            return "NaN"
        if math.isinf(x):
            return "inf" if x > 0 else "-inf"
        text = f"{x:.10f}"
        return text if text.startswith("-") or math.copysign(1.0, x) > 0 else "-" + text

    return ",".join(one(float(x)) for x in params)


class CachedCost:
    """An energy function memoised by the key text of its parameters; counts the misses."""

    def __init__(self, energy):
        self.energy = energy
        self.cache = {}
        self.misses = 0

    def __call__(self, params):
        key = parameter_key(params)
        value = self.cache.get(key)
        if value is None:
            self.misses += 1
            value = self.energy(params)
            self.cache[key] = value
        return value


# ---------------------------------------------------------------------------------------------
# QAOA for MaxCut with Nelder-Mead


def maxcut_cost_matrix(adjacency):
    return -laplacian(adjacency) / 2.0


def exchange_mixer():
    return np.fliplr(np.eye(DIM))


def qaoa_state(cost, mixer, params):
    """p first-order layer pairs (I - i gamma C), then (I - i beta B), on the uniform state."""
    depth = len(params) // 2
    psi = np.full(DIM, UNIFORM_AMPLITUDE, complex)
    eye = np.eye(DIM)
    for layer in range(depth):
        psi = (eye - 1j * params[layer] * cost) @ psi
        psi = (eye - 1j * params[depth + layer] * mixer) @ psi
    return psi


def qaoa_energy(cost, mixer, params):
    psi = qaoa_state(cost, mixer, params)
    return float(np.vdot(psi, cost @ psi).real)


def nelder_mead(f, x0, max_iterations, tolerance):
    """The simplex method: step 0.1 per coordinate, reflect 1, expand 2, contract 0.5 towards the
    worst vertex, shrink 0.5. Returns (best parameters, best cost, iterations, converged)."""
    n = len(x0)
    simplex = [(np.array(x0, float), f(x0))]
    for i in range(n):
        x = np.array(x0, float)
        x[i] += 0.1
        simplex.append((x, f(x)))
    for t in range(max_iterations):
        simplex.sort(key=lambda vertex: vertex[1])  # stable
        f_b, f_w = simplex[0][1], simplex[n][1]
        if abs(f_w - f_b) < tolerance:
            return simplex[0][0], f_b, t + 1, True
        c = sum(v for v, _ in simplex[:n]) / float(n)
        xw = simplex[n][0]
        xr = (c - xw) + c
        fr = f(xr)
        f_s = simplex[n - 1][1]
        if f_b <= fr < f_s:
            simplex[n] = (xr, fr)
        elif fr < f_b:
            xe = (xr - c) + (xr - c) + c
            fe = f(xe)
            simplex[n] = (xe, fe) if fe < fr else (xr, fr)
        else:
            xc = (xw - c) * 0.5 + c
            fc = f(xc)
            if fc < f_w:
                simplex[n] = (xc, fc)
            else:
                v0 = simplex[0][0]
                for i in range(1, n + 1):
                    v = (simplex[i][0] - v0) * 0.5 + v0
                    simplex[i] = (v, f(v))
    simplex.sort(key=lambda vertex: vertex[1])
    return simplex[0][0], simplex[0][1], max_iterations, False


def maxcut(adjacency, depth=3, max_iters=100, rng=None, advanced=False):
    """Either MaxCut function: QAOA, Nelder-Mead (tolerance 1e-6), 100 shots of the prepared
    state. Returns the module's result dict and the number of energies computed."""
    rng = rng or np.random.default_rng()
    cost = maxcut_cost_matrix(adjacency)
    mixer = exchange_mixer()
    f = CachedCost(lambda p: qaoa_energy(cost, mixer, p))
    start = np.concatenate([rng.uniform(0.0, PI, depth), rng.uniform(0.0, HALF_PI, depth)])
    params, best, iterations, converged = nelder_mead(f, start, max_iters, 1e-6)
    psi = qaoa_state(cost, mixer, params)
    uniform = np.full(DIM, UNIFORM_AMPLITUDE, complex)
    reference = 1.5 * float(np.vdot(uniform, cost @ uniform).real)
    ratio = 1.0 if reference == 0.0 else best / reference
    weights = np.abs(psi) ** 2
    shots = rng.choice(DIM, size=100, p=weights / weights.sum())
    costs = np.real(np.diag(cost))[shots]
    mean = costs.sum() / len(costs)
    std = math.sqrt(((costs - mean) ** 2).sum() / len(costs))
    if not advanced:
        result = {
            "cut_value": -best,
            "approximation_ratio": ratio,
            "meta": {"iterations": iterations, "mean_cost": -mean, "std_dev": std, "depth": depth},
        }
        return result, f.misses
    counts = np.bincount(shots, minlength=DIM)
    chosen = sorted(range(DIM), key=lambda k: (-counts[k], k))[:6]
    assignment = [k in chosen for k in range(DIM)]
    result = {
        "cut_value": -best,
        "assignment": assignment,
        "approximation_ratio": ratio,
        "meta": {
            "iterations": iterations,
            "final_cost": best,
            "depth": depth,
            "converged": converged,
            "partition_sizes": (assignment.count(False), assignment.count(True)),
        },
    }
    return result, f.misses


# ---------------------------------------------------------------------------------------------
# VQE: the three ansatz circuits, parameter-shift gradient, Adam


def _pair_gate(r, s, a, b, c, d):
    m = np.eye(DIM, dtype=complex)
    m[r, r], m[r, s], m[s, r], m[s, s] = a, b, c, d
    return m


def _y_rotation(r, s, theta):
    co, si = math.cos(theta * 0.5), math.sin(theta * 0.5)
    return _pair_gate(r, s, co, -si, si, co)


def _x_rotation(r, s, theta, half=True):
    angle = theta * 0.5 if half else theta
    co, si = math.cos(angle), math.sin(angle)
    return _pair_gate(r, s, co, -1j * si, -1j * si, co)


CLOCK = np.array([(TWO_PI * k) / 13 for k in range(DIM)])
H_FIXED = 0.7071067811865476


def hardware_efficient_gates(params, depth):
    for layer in range(depth):
        base = 2 * DIM * layer
        for i in range(DIM):
            yield _y_rotation(i, i + 1, params[base + i]) if i <= 11 else np.eye(DIM, dtype=complex)
        for j in range(DIM):
            theta = params[base + DIM + j]
            m = np.eye(DIM, dtype=complex)
            m[j, j] = complex(math.cos(theta * 0.5), -math.sin(theta * 0.5))
            if j <= 11:
                m[j + 1, j + 1] = complex(math.cos(theta * 0.5), math.sin(theta * 0.5))
            yield m
        for i in range(DIM - 1):
            yield _x_rotation(i, i + 1, params[base + i])


def efficient_su2_gates(params, depth):
    for layer in range(depth):
        for j in range(DIM):
            k = 3 * DIM * layer + 3 * j
            if j > 11:
                yield np.eye(DIM, dtype=complex)
                continue
            a, b, c = params[k], params[k + 1], params[k + 2]
            cb, sb = math.cos(b * 0.5), math.sin(b * 0.5)
            ea = complex(math.cos(a * 0.5), math.sin(a * 0.5))
            ec = complex(math.cos(c * 0.5), math.sin(c * 0.5))
            yield _pair_gate(
                j, j + 1, cb * ea * ec, -sb * ea * ec.conjugate(),
                sb * ea.conjugate() * ec, cb * ea.conjugate() * ec.conjugate())
        for i in range(DIM - 1):
            yield _pair_gate(i, i + 1, H_FIXED, -1j * H_FIXED, -1j * H_FIXED, H_FIXED)


def korvelan_gates(params, depth):
    for layer in range(depth):
        base = 26 * layer
        yield np.diag(np.exp(1j * params[base] * CLOCK))
        for k in range(1, 13):
            yield _x_rotation(k, (k + 1) % DIM, params[base + k])
        for k in range(DIM):
            yield _x_rotation(k, (k + 1) % DIM, params[base + 13 + k], half=False)


ANSATZ = {
    "hardware_efficient": (hardware_efficient_gates, 26),
    "efficient_su2": (efficient_su2_gates, 39),
    "korvelan": (korvelan_gates, 26),
}


def ansatz_state(kind, depth, params):
    gates, _ = ANSATZ[kind]
    psi = np.full(DIM, UNIFORM_AMPLITUDE, complex)
    for gate in gates(params, depth):
        psi = gate @ psi
    return psi


def vqe(adjacency, depth=2, max_iters=100, ansatz_type="hardware_efficient", rng=None):
    """One Adam run (lr 0.01, tolerance 1e-6, energy tolerance 0.001) from the uniform state.
    Returns the module's result dict and the number of energies computed."""
    h, energies, _ = hamiltonian(adjacency)
    kind = ansatz_type.lower()
    n = ANSATZ[kind][1] * depth
    if kind == "korvelan":
        x = np.array([math.cos((j * TWO_PI) / n) * 0.01 for j in range(n)])
    else:
        x = (rng or np.random.default_rng()).uniform(-0.1, 0.1, n)

    def energy(p):
        psi = ansatz_state(kind, depth, p)
        return float(np.vdot(psi, h @ psi).real)

    f = CachedCost(energy)

    def gradient(p):
        g = np.empty(n)
        for i in range(n):
            plus = p.copy()
            plus[i] += HALF_PI
            minus = p.copy()
            minus[i] += -HALF_PI
            g[i] = (f(plus) - f(minus)) * 0.5
        return g

    m = np.zeros(n)
    v = np.zeros(n)
    prev = math.inf
    best_cost, best_x = math.inf, x.copy()
    iterations = max_iters
    for t in range(max_iters):
        cost = f(x)
        g = gradient(x)
        if cost < best_cost:
            best_cost, best_x = cost, x.copy()
        m = 0.9 * m + 0.09999999999999998 * g
        v = 0.999 * v + (0.0010000000000000009 * g) * g
        k = float(t + 1)
        m_hat = m / (1.0 - math.pow(0.9, k))
        v_hat = v / (1.0 - math.pow(0.999, k))
        x = x - (m_hat * 0.01) / (np.sqrt(v_hat) + 1e-8)
        norm = math.sqrt(math.fsum(g * g))
        if norm < 1e-6 or (t > 0 and abs(cost - prev) < 0.001):
            iterations = t + 1
            break
        prev = cost
    final = np.abs(ansatz_state(kind, depth, best_x)) ** 2
    result = {
        "ground_state_energy": best_cost,
        "classical_ground_energy": float(energies[0]),
        "error": abs(best_cost - float(energies[0])),
        "iterations": iterations,
        "final_state": list(final),
    }
    return result, f.misses
