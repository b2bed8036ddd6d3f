"""Soak: every module function and every member of KorvelanGraph called thousands of times, with
accepted and with refused arguments. Nothing may accumulate: resident memory stays flat after a
warm-up, the graph and argument objects keep their reference counts, and the results at the end
are what they were at the start."""

import gc
import math
import os
import sys

import pytest

import _korvelan_kvd_internal as m
from quiet import quiet_stdout

pytestmark = pytest.mark.soak

ROUNDS = 2000
WARM_UP = 200
MAX_GROWTH = 5 * 1024 * 1024
# A Python object leaked by any one entry point would add ROUNDS blocks; the interpreter's own
# caches may move by a few.
MAX_BLOCK_GROWTH = ROUNDS // 4


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


class Failing:
    """An argument whose conversions raise its own error."""

    def __index__(self):
        raise LookupError("index refused")

    def __float__(self):
        raise LookupError("float refused")


def internal_failure_type():
    try:
        m.quantum_walk_connectivity(m.KorvelanGraph(), [13], t_max=0.2, dt=0.1)
    except BaseException as e:  # noqa: B036 - the type derives from BaseException
        return type(e)
    raise AssertionError("connectivity accepted node 13")


# Objects shared by every round; their reference counts are compared at the end. Each is made at
# run time so it is not an interned constant.
GRAPH = m.KorvelanGraph()
OTHER = m.KorvelanGraph.from_adjacency([[] for _ in range(13)])
SOURCES = [0, int("1")]
ALL_SOURCES = list(range(13))
BAD_SOURCES = [0, -1]
FAR_SOURCES = [int("13")]
T_MAX = float("0.3")
DT = float("0.1")
NAME = "Korvelan".lower()
BAD_NAME = "hardware-efficient" + str(len(SOURCES))
WRONG = [object()]
FAILING = Failing()
ADJACENCY = [[int("1")] for _ in range(13)]
SHORT_ADJACENCY = [[] for _ in range(12)]
TRACKED = {
    "GRAPH": GRAPH, "OTHER": OTHER, "SOURCES": SOURCES, "ALL_SOURCES": ALL_SOURCES,
    "BAD_SOURCES": BAD_SOURCES, "FAR_SOURCES": FAR_SOURCES, "T_MAX": T_MAX, "DT": DT,
    "NAME": NAME, "BAD_NAME": BAD_NAME, "WRONG": WRONG, "FAILING": FAILING,
    "ADJACENCY": ADJACENCY, "SHORT_ADJACENCY": SHORT_ADJACENCY,
}


def refused(call, kind):
    try:
        call()
    except kind:
        return
    raise AssertionError(f"{call} did not raise {kind.__name__}")


def calls(failure):
    """(accepted, refused) pairs of calls, one pair per entry point."""
    walk = m.run_quantum_walk
    centrality = m.quantum_walk_centrality
    anomaly = m.quantum_walk_anomaly_score
    connectivity = m.quantum_walk_connectivity
    qaoa = m.solve_maxcut_qaoa
    advanced = m.solve_maxcut_qaoa_advanced
    vqe = m.run_vqe
    graph = m.KorvelanGraph
    return {
        "run_quantum_walk": [
            lambda: walk(GRAPH, SOURCES, T_MAX, DT),
            lambda: refused(lambda: walk(GRAPH, SOURCES, t_max=T_MAX, dt=WRONG), TypeError),
            lambda: refused(lambda: walk(GRAPH, BAD_SOURCES, T_MAX, DT), OverflowError),
            lambda: refused(lambda: walk(GRAPH, FAR_SOURCES, T_MAX, DT), ValueError),
            lambda: refused(lambda: walk(GRAPH, SOURCES, T_MAX, 1e-9), ValueError),
            lambda: refused(lambda: walk(GRAPH, SOURCES, FAILING), LookupError),
        ],
        "quantum_walk_centrality": [
            lambda: centrality(GRAPH, T_MAX, DT),
            lambda: refused(lambda: centrality(GRAPH, T_MAX, DT, samples=-1), OverflowError),
            lambda: refused(lambda: centrality(GRAPH, t_max=NAME), TypeError),
            lambda: refused(lambda: centrality(GRAPH, T_MAX, 0.0), ValueError),
        ],
        "quantum_walk_anomaly_score": [
            lambda: anomaly(GRAPH, OTHER, T_MAX, DT),
            lambda: anomaly(GRAPH, GRAPH, dt=DT, t_max=T_MAX),
            lambda: refused(lambda: anomaly(GRAPH, WRONG, T_MAX, DT), TypeError),
            lambda: refused(lambda: anomaly(GRAPH, OTHER, T_MAX, DT, FAILING), LookupError),
        ],
        "quantum_walk_connectivity": [
            lambda: connectivity(GRAPH, ALL_SOURCES, T_MAX, DT),
            lambda: refused(lambda: connectivity(GRAPH, FAR_SOURCES, T_MAX, DT), failure),
            lambda: refused(lambda: connectivity(GRAPH, NAME, T_MAX, DT), TypeError),
            lambda: refused(lambda: connectivity(GRAPH, SOURCES, T_MAX, DT, 1, 2), TypeError),
        ],
        "solve_maxcut_qaoa": [
            lambda: qaoa(GRAPH, 1, 1),
            lambda: refused(lambda: qaoa(GRAPH, 0, 1), ValueError),
            lambda: refused(lambda: qaoa(GRAPH, 2**62), ValueError),
            lambda: refused(lambda: qaoa(GRAPH, depth=-1), OverflowError),
            lambda: refused(lambda: qaoa(graph=GRAPH, max_iters=WRONG), TypeError),
        ],
        "solve_maxcut_qaoa_advanced": [
            lambda: advanced(GRAPH, 1, 1, seed=7),
            lambda: advanced(GRAPH, 1, 1),
            lambda: refused(lambda: advanced(GRAPH, 1, 1, seed=-1), OverflowError),
            lambda: refused(lambda: advanced(GRAPH, 2**40), ValueError),
            lambda: refused(lambda: advanced(GRAPH, seed=FAILING), LookupError),
        ],
        "run_vqe": [
            lambda: vqe(GRAPH, 1, 1),
            lambda: vqe(GRAPH, 1, 1, NAME),
            lambda: refused(lambda: vqe(GRAPH, 1, 1, BAD_NAME), ValueError),
            lambda: refused(lambda: vqe(GRAPH, 1, 2**50), ValueError),
            lambda: refused(lambda: vqe(GRAPH, 1, 1, WRONG), TypeError),
            lambda: refused(lambda: vqe(GRAPH, 1, 1, "\ud800"), UnicodeEncodeError),
            lambda: refused(lambda: vqe(GRAPH, foo=1), TypeError),
        ],
        "KorvelanGraph": [
            lambda: graph(),
            lambda: refused(lambda: graph(1), TypeError),
            lambda: refused(lambda: graph(x=GRAPH), TypeError),
        ],
        "from_adjacency": [
            lambda: graph.from_adjacency(ADJACENCY),
            lambda: GRAPH.from_adjacency(adjacency=ADJACENCY),
            lambda: refused(lambda: graph.from_adjacency(SHORT_ADJACENCY), ValueError),
            lambda: refused(lambda: graph.from_adjacency([NAME] * 13), TypeError),
            lambda: refused(lambda: graph.from_adjacency([BAD_SOURCES] * 13), OverflowError),
        ],
        "members": [
            lambda: GRAPH.num_nodes(),
            lambda: GRAPH.num_edges(),
            lambda: GRAPH.adjacency_list(),
            lambda: repr(GRAPH),
            lambda: refused(lambda: GRAPH.num_nodes(1), TypeError),
            lambda: refused(lambda: GRAPH.adjacency_list(WRONG), TypeError),
        ],
    }


def reference_results():
    """Every result whose value does not depend on random draws."""
    return {
        "walk": m.run_quantum_walk(GRAPH, SOURCES, T_MAX, DT),
        "centrality": m.quantum_walk_centrality(GRAPH, T_MAX, DT),
        "anomaly": m.quantum_walk_anomaly_score(GRAPH, OTHER, T_MAX, DT),
        "connectivity": m.quantum_walk_connectivity(GRAPH, [0], T_MAX, DT),
        "advanced": m.solve_maxcut_qaoa_advanced(GRAPH, 1, 1, seed=7),
        "adjacency": GRAPH.adjacency_list(),
    }


def run_rounds(table, rounds):
    for _ in range(rounds):
        for entries in table.values():
            for call in entries:
                call()


def check_results_hold(before):
    after = reference_results()
    assert after == before
    walk = after["walk"]
    # ceil(0.3 / 0.1) = 3 steps, the last clamped to t_max.
    assert walk["times"] == [0.0, 0.1, 0.2, 0.3]
    for t, row in zip(walk["times"], walk["probabilities"]):
        # From (|0> + |1>) / sqrt 2 on the complete graph: only the uniform part stays put.
        c = math.cos(13 * t)
        expected = [(125 + 44 * c) / 338] * 2 + [(8 - 8 * c) / 338] * 11
        assert row == pytest.approx(expected, abs=1e-12)
    assert walk["final_state"] == walk["probabilities"][-1]
    assert max(after["centrality"]) == 1.0
    assert after["anomaly"] == [0.0] * 13
    connectivity = after["connectivity"]
    assert connectivity["mixing_time"] == T_MAX
    assert connectivity["effective_diameter"] == T_MAX / DT
    advanced = after["advanced"]
    assert advanced["meta"]["partition_sizes"] == (7, 6)
    assert sum(advanced["assignment"]) == 6
    # VQE starts from random angles: its invariants only.
    for ansatz, layer in (("hardware_efficient", 26), (NAME, 26), ("efficient_su2", 39)):
        vqe = m.run_vqe(GRAPH, 1, 2, ansatz)
        assert vqe["classical_ground_energy"] == pytest.approx(-13.0, abs=1e-9)
        assert vqe["error"] == pytest.approx(abs(vqe["ground_state_energy"] + 13.0), abs=1e-9)
        assert -13.0 - 1e-9 <= vqe["ground_state_energy"] <= 0.0
        assert 1 <= vqe["iterations"] <= 2
        assert math.fsum(vqe["final_state"]) == pytest.approx(1.0, abs=1e-12)
    assert after["adjacency"] == [[j for j in range(13) if j != i] for i in range(13)]
    assert repr(GRAPH) == "KorvelanGraph(nodes=13, edges=78)"
    assert (GRAPH.num_nodes(), GRAPH.num_edges()) == (13, 78)


def test_repeated_calls_leave_nothing_behind():
    failure = internal_failure_type()
    table = calls(failure)
    with quiet_stdout():
        before = reference_results()
        run_rounds(table, WARM_UP)
        gc.collect()
        counts = {name: sys.getrefcount(value) for name, value in TRACKED.items()}
        start, blocks = resident_bytes(), sys.getallocatedblocks()
        run_rounds(table, ROUNDS)
        gc.collect()
        growth = resident_bytes() - start
        block_growth = sys.getallocatedblocks() - blocks
        ends = {name: sys.getrefcount(value) for name, value in TRACKED.items()}
        print(f"soak: {ROUNDS} rounds, resident memory grew by {growth} bytes, "
              f"allocated blocks by {block_growth}", file=sys.stderr)
        assert ends == counts
        assert growth < MAX_GROWTH
        assert block_growth < MAX_BLOCK_GROWTH
        check_results_hold(before)
