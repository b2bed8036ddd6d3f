"""One measurement of one module call in a fresh interpreter, answered as one JSON line.

    probe.py memory CASE   peak resident memory that the call adds (VmHWM after the call minus
                           VmRSS before it, with the peak reset first; ru_maxrss growth where the
                           kernel cannot reset the peak)
    probe.py time CASE     the fastest of repeated calls, in seconds (per iteration too, for
                           calls that report iterations)
    probe.py repeat CASE REPS
                           REPS timed calls after one warm-up call: their median, mean and
                           fastest seconds, the threads the process holds after them (from
                           /proc/self/task) and the last call's result
    probe.py sequence CASE REPS
                           REPS timed calls from the process's first on: each call's seconds,
                           and the page faults and context switches it adds (getrusage)
    probe.py steps CASE STEPS
                           after a warm-up call with the defaults, calls with t_max = STEPS / 10
                           and dt = 0.1 (STEPS time steps), repeated for about a second: their
                           median and mean seconds, and the peak resident memory they add

A fresh process per case keeps one call's allocations from hiding another's, and lets the caller
set KORVELAN_NUM_THREADS before the worker pool exists.
"""

import json
import math
import os
import resource
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import _korvelan_kvd_internal as kvd  # noqa: E402

from harness import (best_time, best_time_per_iteration, quiet_call, quiet_stdout,  # noqa: E402
                     time_summary)

CASES = {
    "run_quantum_walk": lambda g, **t: kvd.run_quantum_walk(g, [0], **t),
    "quantum_walk_centrality": lambda g, **t: kvd.quantum_walk_centrality(g, **t),
    "quantum_walk_anomaly_score":
        lambda g, **t: kvd.quantum_walk_anomaly_score(g, kvd.KorvelanGraph(), **t),
    "quantum_walk_connectivity": lambda g, **t: kvd.quantum_walk_connectivity(g, [0], **t),
    "solve_maxcut_qaoa": lambda g: kvd.solve_maxcut_qaoa(g),
    "solve_maxcut_qaoa_advanced": lambda g: kvd.solve_maxcut_qaoa_advanced(g),
    "run_vqe": lambda g: kvd.run_vqe(g),
    "run_vqe_efficient_su2": lambda g: kvd.run_vqe(g, ansatz_type="efficient_su2"),
    "run_vqe_korvelan_10": lambda g: kvd.run_vqe(g, max_iters=10, ansatz_type="korvelan"),
    "run_vqe_korvelan_8_30": lambda g: kvd.run_vqe(g, 8, 30, "korvelan"),
    "run_vqe_korvelan_30_x20": lambda g: [kvd.run_vqe(g, 2, 30, "korvelan") for _ in range(20)],
}


def status_kb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def reset_peak():
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def memory(call):
    before_max = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    if reset_peak():
        rss = status_kb("VmRSS")
        quiet_call(call)
        grown, method = status_kb("VmHWM") - rss, "VmHWM"
    else:
        quiet_call(call)
        grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before_max
        method = "ru_maxrss"
    return {"peak_mb": grown / 1024.0, "base_mb": status_kb("VmRSS") / 1024.0, "method": method}


def sequence(call, reps):
    calls = []
    with quiet_stdout():
        for _ in range(reps):
            before = resource.getrusage(resource.RUSAGE_SELF)
            start = time.perf_counter()
            call()
            seconds = time.perf_counter() - start
            after = resource.getrusage(resource.RUSAGE_SELF)
            calls.append({"seconds": seconds, "faults": after.ru_minflt - before.ru_minflt,
                          "switches": (after.ru_nvcsw - before.ru_nvcsw) +
                                      (after.ru_nivcsw - before.ru_nivcsw)})
    return {"calls": calls}


def steps(case, graph, count):
    quiet_call(lambda: CASES[case](graph))
    walk = {"t_max": count / 10, "dt": 0.1}
    assert math.ceil(walk["t_max"] / walk["dt"]) == count
    times = []
    rss = status_kb("VmRSS") if reset_peak() else None
    while not times or (sum(times) < 1.0 and len(times) < 200):
        start = time.perf_counter()
        CASES[case](graph, **walk)
        times.append(time.perf_counter() - start)
    peak = None if rss is None else (status_kb("VmHWM") - rss) / 1024.0
    return {"median": statistics.median(times), "mean": statistics.fmean(times),
            "calls": len(times), "peak_mb": peak}


def main():
    mode, case = sys.argv[1], sys.argv[2]
    graph = kvd.KorvelanGraph()
    call = lambda: CASES[case](graph)  # noqa: E731
    if mode == "memory":
        answer = memory(call)
    elif mode == "steps":
        answer = steps(case, graph, int(sys.argv[3]))
    elif mode == "sequence":
        answer = sequence(call, int(sys.argv[3]))
    elif mode == "repeat":
        quiet_call(call)
        answer, result = time_summary(call, int(sys.argv[3]))
        answer["threads"] = len(os.listdir("/proc/self/task"))
        answer["result"] = result
    else:
        result = quiet_call(call)
        if isinstance(result, dict) and "iterations" in result:
            per, seconds, iterations = best_time_per_iteration(call)
            answer = {"seconds": seconds, "per_iteration": per, "iterations": iterations}
        else:
            answer = {"seconds": best_time(call)}
    print(json.dumps(answer))


if __name__ == "__main__":
    main()
