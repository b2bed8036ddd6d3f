"""Whole run_vqe calls on one worker against the default pool, and the default pool against a pool
that KORVELAN_NUM_THREADS=1000 allows far more workers than a map has items. Each side runs in a
fresh interpreter with the pool size set before its first use and is timed as the median of
repeated calls after a warm-up (means shown beside). Korvelan runs are deterministic, so both
sides must return identical results."""

import json

from harness import fmt_time, probe

# Threads a depth-2 korvelan process may hold however many workers it is allowed: one worker per
# item of the gradient map (52 parameters) and the main thread.
DEPTH2_THREAD_LIMIT = 52 + 1


def _pair(case, reps, threads, other_threads):
    """The probes of `case` with `threads` and with `other_threads`, and whether both ran and
    returned identical results."""
    a = probe("repeat", case, threads=threads, reps=reps)
    b = probe("repeat", case, threads=other_threads, reps=reps)
    same = a is not None and b is not None and (json.dumps(a["result"]) ==
                                                json.dumps(b["result"]))
    return a, b, same


def _row(name, ours, ref, same, note="", least=None, most=None):
    """A row whose ratio ref / ours must be at least `least` or at most `most`."""
    target = f">={least:g}x" if least is not None else f"<={most:g}x"
    if ours is None or ref is None:
        return {"name": name, "agree": "probe failed", "ok": False, "target": target}
    ratio = ref["median"] / ours["median"]
    return {"name": name, "ours": ours["median"], "ref": ref["median"],
            "agree": f"{note}mean {fmt_time(ours['mean'])} vs {fmt_time(ref['mean'])}",
            "ok": same, "target": target,
            "met": ratio >= least if least is not None else ratio <= most}


def rows(kvd, engine):
    out = []
    # Speed-up of the default pool over one worker; 'NumPy' = one worker.
    for depth, iters, case, reps, least in ((2, 10, "run_vqe_korvelan_10", 30, 3.5),
                                            (8, 30, "run_vqe_korvelan_8_30", 15, 6.0)):
        pool, one, same = _pair(case, reps, None, 1)
        out.append(_row(f"run_vqe(g, {depth}, {iters}, 'korvelan'), 1 -> all workers", pool, one,
                        same, least=least))

    # Twenty consecutive calls per timing; 'NumPy' = KORVELAN_NUM_THREADS=1000, ratio = slowdown.
    pool, many, same = _pair("run_vqe_korvelan_30_x20", 7, None, 1000)
    threads = None if many is None else many["threads"]
    too_many = threads is not None and threads > DEPTH2_THREAD_LIMIT
    note = f"{threads} threads" + (f" > {DEPTH2_THREAD_LIMIT}" if too_many else "") + "; "
    out.append(_row("20 x run_vqe(g, 2, 30, 'korvelan'), 1000 vs default", pool, many,
                    same and not too_many, note, most=2.0))
    return out
