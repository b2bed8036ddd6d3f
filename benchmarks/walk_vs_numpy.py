"""run_quantum_walk against the NumPy walk: eigh of H = -L once, U = V diag(e^(-iEt)) V^T per step."""

import reference
from harness import agreement_text, best_time, max_abs_diff


def rows(kvd, engine):
    g = kvd.KorvelanGraph()
    adjacency = g.adjacency_list()
    ours = kvd.run_quantum_walk(g, [0])
    ref = reference.walk(adjacency, [0])
    diff = max_abs_diff(ours, ref)
    t_ours = best_time(lambda: kvd.run_quantum_walk(g, [0]))
    t_ref = best_time(lambda: reference.walk(adjacency, [0]))
    return [{
        "name": "run_quantum_walk(g, [0])", "ours": t_ours, "ref": t_ref,
        "agree": agreement_text(diff), "ok": diff <= 1e-12,
        "target": ">=10x", "met": t_ref / t_ours >= 10.0, "memory": "run_quantum_walk",
    }]
