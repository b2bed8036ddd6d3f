"""What the walk and its analytics cost against the number of time steps: each call at 10^2, 10^4,
10^5 and 10^6 steps (dt = 0.1), in a fresh interpreter per call and count, after a warm-up call
with the defaults. Time is the median of the calls made in about a second (one at 10^6 steps),
with the time per step and the mean beside it; peak MB is the resident memory the calls add."""

from harness import fmt_time, probe

CALLS = (("run_quantum_walk(g, [0])", "run_quantum_walk"),
         ("quantum_walk_centrality(g)", "quantum_walk_centrality"),
         ("quantum_walk_anomaly_score(g, h)", "quantum_walk_anomaly_score"),
         ("quantum_walk_connectivity(g, [0])", "quantum_walk_connectivity"))
EXPONENTS = (2, 4, 5, 6)  # 10^N steps


def rows(kvd, engine):
    out = []
    for title, case in CALLS:
        for exponent in EXPONENTS:
            count = 10**exponent
            name = f"{title}, 10^{exponent} steps"
            answer = probe("steps", case, reps=count)
            if answer is None:
                out.append({"name": name, "agree": "probe failed", "ok": False})
                continue
            per_step = fmt_time(answer["median"] / count)
            out.append({"name": name, "ours": answer["median"], "peak": answer["peak_mb"],
                        "ok": True, "agree": f"{per_step} a step; mean {fmt_time(answer['mean'])}"
                                             f" of {answer['calls']}"})
    return out
