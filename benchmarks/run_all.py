"""make bench: the engine's Google Benchmark binary, then the module's seven functions against
NumPy/SciPy implementations of the same computations, printed as one table.

    PYTHONPATH=build/python python3 benchmarks/run_all.py build

Each comparison checks that both sides agree before it times them. Times are the fastest of
repeated calls with fd 1 sent to /dev/null, except for the Google Benchmark rows (mean time per
iteration) and the pool-scaling rows (medians of repeated calls in fresh interpreters); the
machine may be shared, so figures are rough.
"""

import importlib
import math
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import engine_benchmarks, fmt_time, probe  # noqa: E402

COMPARISONS = ("walk_vs_numpy", "analytics_vs_numpy", "maxcut", "vqe_vs_numpy", "pool_scaling",
               "first_calls", "walk_steps")

# The gradient benchmarks run apart from the rest, on the default pool and on one worker, each
# over a longer window so that the two means of a speed-up are steady.
GRADIENTS = "BM_Gradient"
GRADIENT_MIN_TIME = "0.3s"

# The function each memory probe measures, in table order.
MEMORY_CASES = ("run_quantum_walk", "quantum_walk_centrality", "quantum_walk_anomaly_score",
                "quantum_walk_connectivity", "solve_maxcut_qaoa", "solve_maxcut_qaoa_advanced",
                "run_vqe")


def fmt_ratio(ours, ref):
    if not ours or not ref:
        return "-"
    return f"{ref / ours:.1f}x"


def verdict(row):
    parts = []
    for target, met in (("target", "met"), ("target2", "met2")):
        if row.get(target) is not None:
            parts.append(f"{row[target]}: {'met' if row.get(met) else 'NOT MET'}")
    return "; ".join(parts)


def print_table(rows):
    header = ("call (defaults unless given)", "ours", "NumPy", "ratio", "agreement", "peak MB",
              "target")
    table = [header]
    for r in rows:
        agree = r.get("agree", "")
        if not r.get("ok", True):
            agree = "MISMATCH " + agree
        peak = r.get("peak")
        table.append((r["name"], fmt_time(r.get("ours")), fmt_time(r.get("ref")),
                      fmt_ratio(r.get("ours"), r.get("ref")), agree,
                      "" if peak is None else f"{peak:.1f}", verdict(r)))
    widths = [max(len(line[i]) for line in table) for i in range(len(header))]
    rule = "-+-".join("-" * w for w in widths)
    for k, line in enumerate(table):
        cells = [line[0].ljust(widths[0])] + [
            c.rjust(w) if i in (1, 2, 3, 5) else c.ljust(w)
            for i, (c, w) in enumerate(zip(line[1:], widths[1:]), start=1)
        ]
        print(" | ".join(cells).rstrip())
        if k == 0:
            print(rule)


def main():
    build_dir = sys.argv[1] if len(sys.argv) > 1 else "build"
    started = time.perf_counter()
    print(f"engine benchmarks ({os.path.join(build_dir, 'kvd_engine_bench')}) ...", flush=True)
    engine, counters = engine_benchmarks(build_dir, only="-" + GRADIENTS)
    pool, pool_counters = engine_benchmarks(build_dir, GRADIENT_MIN_TIME, GRADIENTS)
    one_worker, _ = engine_benchmarks(build_dir, GRADIENT_MIN_TIME, GRADIENTS, threads=1)
    engine.update(pool)
    counters.update(pool_counters)

    import _korvelan_kvd_internal as kvd

    rows = []
    for name in COMPARISONS:
        print(f"{name} ...", flush=True)
        try:
            rows.extend(importlib.import_module(name).rows(kvd, engine))
        except AttributeError as missing:  # a module function not built yet
            rows.append({"name": f"{name}: skipped ({missing})", "ok": True})

    # One VQE cost evaluation (depth 2, 52 parameters) from the C++ benchmarks.
    for bench, name, limit in (("BM_VqeEvaluateMiss", "VQE cost miss, hardware-efficient", 1.5e-6),
                               ("BM_VqeEvaluateMissKorvelan", "VQE cost miss, korvelan", 1.5e-6),
                               ("BM_VqeEvaluateHit", "VQE cost hit", 0.3e-6)):
        if engine.get(bench):
            ours = engine[bench] * 1e-9
            rows.append({"name": f"  {name}, depth 2", "ours": ours, "agree": "C++ bench",
                         "ok": True, "target": f"<={limit * 1e6:g} us", "met": ours <= limit})

    # Gradient speed-ups, one worker against the pool: a 52-component parameter-shift gradient on
    # a fresh cost function, and the mean over runs of 50 at consecutive points on a cost function
    # whose cache starts empty or with 50,000 entries.
    for bench, name in (("BM_Gradient", "gradient (52 comps), 1 -> {} workers"),
                        ("BM_GradientConsecutive/0", "50 consecutive gradients, 1 -> {} workers"),
                        ("BM_GradientConsecutive/50000", "  same, 50000 cached")):
        one, many = one_worker.get(bench), engine.get(bench)
        if one and many:
            workers = counters.get(bench, {}).get("workers", os.cpu_count())
            rows.append({"name": name.format(f"{workers:.0f}"), "ours": many * 1e-9,
                         "ref": one * 1e-9, "agree": "C++ bench; 'NumPy' = 1 worker", "ok": True,
                         "target": ">=5x", "met": one / many >= 5.0})
    keyed = {r["key"]: r for r in rows if "key" in r}
    if "vqe_default" in keyed and "vqe_default_1t" in keyed:
        rows.append({"name": "run_vqe(g) per iteration, 1 -> all workers",
                     "ours": keyed["vqe_default"]["ours"], "ref": keyed["vqe_default_1t"]["ours"],
                     "agree": "subprocesses; 'NumPy' = 1 worker", "ok": True})

    # Peak memory of each call, each in a fresh interpreter.
    print("memory probes ...", flush=True)
    peaks = {}
    for case in MEMORY_CASES:
        if hasattr(kvd, case):
            answer = probe("memory", case)
            if answer is not None:
                peaks[case] = answer
    for r in rows:
        case = r.get("memory")
        if case in peaks:
            r["peak"] = peaks[case]["peak_mb"]
            if case == "run_vqe":
                r["target2"], r["met2"] = "<50 MB", peaks[case]["peak_mb"] < 50.0
    print()
    print_table(rows)
    base = next(iter(peaks.values()), None)
    if base:
        print(f"peak MB: resident memory a call adds ({base['method']}), fresh interpreter per "
              f"function; that interpreter, with the module and the benchmarks' harness loaded, "
              f"holds {base['base_mb']:.1f} MB")
    print("ratio: NumPy time / ours; time = fastest of repeated calls, fd 1 silenced (C++ bench: "
          "mean per iteration)")
    print("1 -> N workers: 'NumPy' = the same on one worker (KORVELAN_NUM_THREADS=1); 1000 vs "
          "default: 'NumPy' = KORVELAN_NUM_THREADS=1000, ratio = slowdown, agreement starts with "
          "that process's threads after the calls")
    print("medians: the korvelan run_vqe rows with '1 -> all workers' or '1000 vs default' "
          "(repeated calls after a warm-up, each side in a fresh interpreter; means, ours vs "
          "NumPy, in the agreement column)")
    print("10^N steps: t_max = 10^N / 10, dt = 0.1; the median of the calls made in about a "
          "second, fresh interpreter per row, after a warm-up call with the defaults (time per "
          "step, mean and number of calls in the agreement column)")
    print("first call, calls 2-20, calls 21-60: medians over the calls of that place in 10 fresh "
          "interpreters, from each one's first call on (means, and the page faults and context "
          "switches of a call, in the agreement column)")
    failed = [r["name"] for r in rows if not r.get("ok", True)]
    print(f"whole run {time.perf_counter() - started:.0f} s; "
          + ("all results agree" if not failed else f"DISAGREEMENT: {', '.join(failed)}"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
