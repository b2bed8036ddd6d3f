"""Timing, output silencing, result comparison and subprocess probes shared by the benchmarks."""

import json
import math
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "scripts"))

from quiet import quiet_stdout  # noqa: E402  (fd 1 silenced: QAOA and VQE runs print to it)


def best_time(fn, budget=0.25, min_reps=3, max_reps=2000):
    """The fastest of repeated calls (seconds), with fd 1 silenced; repeats until `budget` seconds
    have gone by, at least `min_reps` times. The fastest call is the least disturbed one on a
    shared machine."""
    best = math.inf
    spent = 0.0
    reps = 0
    with quiet_stdout():
        while reps < min_reps or (spent < budget and reps < max_reps):
            start = time.perf_counter()
            fn()
            elapsed = time.perf_counter() - start
            best = min(best, elapsed)
            spent += elapsed
            reps += 1
    return best


def time_summary(fn, reps):
    """Times `reps` calls with fd 1 silenced; returns their median, mean and fastest seconds, and
    the last call's result. For calls whose time depends on how the workers are scheduled, where
    the fastest call would flatter them."""
    times = []
    with quiet_stdout():
        for _ in range(reps):
            start = time.perf_counter()
            result = fn()
            times.append(time.perf_counter() - start)
    summary = {"median": statistics.median(times), "mean": statistics.fmean(times),
               "min": min(times)}
    return summary, result


def fmt_time(seconds):
    if seconds is None or seconds != seconds:
        return "-"
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6), ("ns", 1e-9)):
        if seconds >= scale or unit == "ns":
            return f"{seconds / scale:.3g} {unit}"


def quiet_call(fn):
    with quiet_stdout():
        return fn()


def _flatten(value):
    if hasattr(value, "tolist"):  # NumPy arrays and scalars
        value = value.tolist()
    if isinstance(value, dict):
        for key in value:
            yield from _flatten(value[key])
    elif isinstance(value, (list, tuple)):
        for item in value:
            yield from _flatten(item)
    else:
        yield float(value)


def max_abs_diff(ours, reference):
    """The largest |a - b| over two results of the same shape (dicts by key order, lists by
    position); NaN in the same place counts as equal, a shape mismatch as infinite."""
    a, b = list(_flatten(ours)), list(_flatten(reference))
    if len(a) != len(b):
        return math.inf
    worst = 0.0
    for x, y in zip(a, b):
        if x != x and y != y:
            continue
        d = abs(x - y)
        if d != d:
            return math.inf
        worst = max(worst, d)
    return worst


def agreement_text(diff):
    return "identical" if diff == 0.0 else f"max|d| {diff:.1e}"


def pool_environment(threads):
    """This process's environment with KORVELAN_NUM_THREADS set to `threads`, or without it (the
    default pool) when `threads` is None; the pool reads it once, at its first use."""
    env = dict(os.environ)
    if threads is None:
        env.pop("KORVELAN_NUM_THREADS", None)
    else:
        env["KORVELAN_NUM_THREADS"] = str(threads)
    return env


def engine_benchmarks(build_dir, min_time="0.05s", only=None, threads=None):
    """Runs the Google Benchmark binary, on a pool of `threads` workers (None: the default pool),
    limited to the benchmarks that the filter `only` selects (a leading "-" excludes them);
    returns {name: mean real time per iteration in ns} and each benchmark's counters."""
    binary = os.path.join(build_dir, "kvd_engine_bench")
    if not os.path.exists(binary):
        return {}, {}
    command = [binary, "--benchmark_format=json", f"--benchmark_min_time={min_time}"]
    if only is not None:
        command.append(f"--benchmark_filter={only}")
    out = subprocess.run(command, capture_output=True, text=True, check=True,
                         env=pool_environment(threads)).stdout
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    times, counters = {}, {}
    for b in json.loads(out)["benchmarks"]:
        name = b["name"].removesuffix("/real_time")
        times[name] = b["real_time"] * scale[b["time_unit"]]
        counters[name] = {k: v for k, v in b.items() if k == "workers"}
    return times, counters


def probe(mode, case, threads=None, reps=None):
    """Runs probe.py in a fresh interpreter with a pool of `threads` workers (None: the default
    pool); returns its JSON answer (None on failure)."""
    command = [sys.executable, os.path.join(HERE, "probe.py"), mode, case]
    if reps is not None:
        command.append(str(reps))
    done = subprocess.run(command, capture_output=True, text=True, env=pool_environment(threads))
    if done.returncode != 0:
        sys.stderr.write(done.stderr)
        return None
    return json.loads(done.stdout.strip().splitlines()[-1])


def best_time_per_iteration(fn, reps=3):
    """For calls whose iteration count varies (random starts): the fastest seconds per iteration
    over `reps` calls, with that call's seconds and iterations."""
    best = (math.inf, 0.0, 0)
    with quiet_stdout():
        for _ in range(reps):
            start = time.perf_counter()
            result = fn()
            elapsed = time.perf_counter() - start
            per = elapsed / max(1, result["iterations"])
            if per < best[0]:
                best = (per, elapsed, result["iterations"])
    return best
