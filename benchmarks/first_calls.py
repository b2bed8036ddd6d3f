"""What the first calls of a fresh process cost beside its later ones. Each sequence runs in a
fresh interpreter from its first call on: the first call, calls 2 to 20 and calls 21 to 60, as
medians over every call of that place in every process (means beside, with the median page faults
and context switches per call). A first VQE call starts the pool's workers; a process's first calls
touch fresh pages that later ones reuse."""

import statistics

from harness import fmt_time, probe

PROCESSES = 10
CALLS = 60
PLACES = (("first call", 0, 1), ("calls 2-20", 1, 20), ("calls 21-60", 20, CALLS))


def _rows(title, case, threads, indent=""):
    answers = [probe("sequence", case, threads=threads, reps=CALLS) for _ in range(PROCESSES)]
    if any(a is None for a in answers):
        return [{"name": title, "agree": "probe failed", "ok": False}]
    out = []
    for place, first, last in PLACES:
        calls = [c for a in answers for c in a["calls"][first:last]]
        seconds = [c["seconds"] for c in calls]
        faults = statistics.median(c["faults"] for c in calls)
        switches = statistics.median(c["switches"] for c in calls)
        name = f"{indent}{title}, {place}" if first == 0 else f"{indent}  {place}"
        mean = fmt_time(statistics.fmean(seconds))
        out.append({"name": name, "ours": statistics.median(seconds), "ok": True,
                    "agree": f"mean {mean}; page faults {faults:.0f}, switches {switches:.0f}"})
    return out


def rows(kvd, engine):
    return (_rows("run_vqe(g)", "run_vqe", None) +
            _rows("same, KORVELAN_NUM_THREADS=1", "run_vqe", 1, indent="  ") +
            _rows("run_vqe(g, ansatz_type='efficient_su2')", "run_vqe_efficient_su2", None) +
            _rows("run_vqe(g, 2, 10, 'korvelan')", "run_vqe_korvelan_10", None) +
            _rows("same, KORVELAN_NUM_THREADS=1", "run_vqe_korvelan_10", 1, indent="  ") +
            _rows("run_quantum_walk(g, [0])", "run_quantum_walk", None))
