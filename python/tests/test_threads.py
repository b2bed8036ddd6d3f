"""Several Python threads calling the walk, MaxCut and VQE functions at once on shared graphs.

Each call holds the interpreter lock, so the calls take turns; what is shared between them is the
native state: the graphs borrowed from the same objects, the worker pool that computes VQE
gradients, and the per-thread random generators. Deterministic results must equal the ones
computed on one thread; the others must keep their shape and invariants."""

import math
import sys
import threading
import time

import pytest

import _korvelan_kvd_internal as m
from quiet import quiet_stdout

THREADS = 6
ROUNDS = 4

GRAPHS = [m.KorvelanGraph(), m.KorvelanGraph()]


def deterministic_calls():
    g, h = GRAPHS
    return {
        "walk": lambda: m.run_quantum_walk(g, [0, 3], t_max=1.0, dt=0.3),
        "centrality": lambda: m.quantum_walk_centrality(h, t_max=0.5, dt=0.1),
        "anomaly": lambda: m.quantum_walk_anomaly_score(g, h, 0.4, 0.1),
        "connectivity": lambda: m.quantum_walk_connectivity(h, [1, 2, 2], 0.5, 0.1),
        "advanced_seeded": lambda: m.solve_maxcut_qaoa_advanced(g, 2, 5, seed=12345),
    }


def check_qaoa(result):
    assert list(result) == ["cut_value", "approximation_ratio", "meta"]
    meta = result["meta"]
    assert list(meta) == ["iterations", "mean_cost", "std_dev", "depth"]
    assert abs(result["cut_value"]) < 1e-12
    assert meta["mean_cost"] == 6.0 and meta["std_dev"] == 0.0
    assert meta["iterations"] == 1 and meta["depth"] == 2


def check_advanced(result):
    assert list(result) == ["cut_value", "assignment", "approximation_ratio", "meta"]
    assignment = result["assignment"]
    assert len(assignment) == 13 and all(type(a) is bool for a in assignment)
    assert sum(assignment) == 6
    meta = result["meta"]
    assert meta["partition_sizes"] == (7, 6)
    assert result["cut_value"] == -meta["final_cost"]
    assert meta["depth"] == 2 and meta["iterations"] <= 5


def check_vqe(result):
    assert list(result) == ["ground_state_energy", "classical_ground_energy", "error",
                            "iterations", "final_state"]
    assert result["classical_ground_energy"] == pytest.approx(-13.0, abs=1e-9)
    assert result["error"] == pytest.approx(abs(result["ground_state_energy"] + 13.0), abs=1e-9)
    assert -13.0 - 1e-9 <= result["ground_state_energy"] <= 0.0
    assert 1 <= result["iterations"] <= 3
    assert len(result["final_state"]) == 13
    assert math.fsum(result["final_state"]) == pytest.approx(1.0, abs=1e-12)


def random_calls():
    """VQE starts from random angles and MaxCut without a seed from random angles and shots."""
    g, h = GRAPHS
    return [
        (lambda: m.solve_maxcut_qaoa(g, 2, 5), check_qaoa),
        (lambda: m.run_vqe(g, 1, 3), check_vqe),
        (lambda: m.solve_maxcut_qaoa_advanced(h, 2, 5), check_advanced),
        (lambda: m.run_vqe(h, 2, 2, "EFFICIENT_SU2"), check_vqe),
        (lambda: m.run_vqe(g, 1, 3, "korvelan"), check_vqe),
    ]


def test_concurrent_calls_match_the_single_threaded_results():
    calls = deterministic_calls()
    randoms = random_calls()
    failures = []
    seen = {name: [] for name in calls}
    barrier = threading.Barrier(THREADS)

    def worker(offset):
        try:
            barrier.wait()
            names = list(calls)
            for r in range(ROUNDS):
                # Each thread goes through the calls in its own rotation, so different functions
                # run back to back and interleave with the worker pool's tasks.
                for k in range(len(names)):
                    name = names[(k + offset + r) % len(names)]
                    seen[name].append(calls[name]())
                    call, check = randoms[(k + offset) % len(randoms)]
                    check(call())
        except BaseException as e:  # noqa: B036 - an internal failure derives from BaseException
            failures.append(e)

    with quiet_stdout():
        expected = {name: call() for name, call in calls.items()}
        threads = [threading.Thread(target=worker, args=(i,)) for i in range(THREADS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert failures == []
    for name, results in seen.items():
        assert len(results) == THREADS * ROUNDS
        for result in results:
            assert result == expected[name], name
    assert max(expected["centrality"]) == 1.0
    assert expected["anomaly"] == [0.0] * 13
    assert expected["advanced_seeded"]["meta"]["partition_sizes"] == (7, 6)


def test_other_python_threads_wait_for_a_whole_call():
    """A call keeps the interpreter lock for its whole run, also while it waits for the worker
    pool: a Python thread that counts does not advance during a VQE run and does after it. The
    counter takes the lock the moment the call returns (it asked for a switch while it waited), so
    its longest pause, not its count, is compared with the call; a lock let go while the pool
    computes each gradient would leave it no pause longer than a gradient."""
    state = {"count": 0, "pause": (0.0, 0.0)}
    stop = threading.Event()

    def count():
        last = time.perf_counter()
        while not stop.is_set():
            now = time.perf_counter()
            if now - last > state["pause"][1] - state["pause"][0]:
                state["pause"] = (last, now)
            last = now
            state["count"] += 1

    def counted_past(n):
        deadline = time.monotonic() + 10.0
        while state["count"] <= n and time.monotonic() < deadline:
            time.sleep(0.001)
        return state["count"] > n

    switch_interval = sys.getswitchinterval()
    sys.setswitchinterval(0.0005)
    counter = threading.Thread(target=count)
    counter.start()
    try:
        assert counted_past(1000)
        with quiet_stdout():
            start = time.perf_counter()
            m.run_vqe(GRAPHS[0], 12, 30, "korvelan")  # tens of milliseconds on 8 workers
            end = time.perf_counter()
        after = state["count"]
        assert counted_past(after + 1000)
    finally:
        stop.set()
        counter.join()
        sys.setswitchinterval(switch_interval)
    paused_from, paused_to = state["pause"]
    call = end - start
    covered = min(paused_to, end) - max(paused_from, start)
    assert call > 0.01
    assert covered >= 0.75 * call, (paused_from - start, paused_to - start, call)
