"""The three walk analytics against NumPy: centrality over 13 start nodes and S = 100 steps,
anomaly scores as two centralities, connectivity from [0] with the mixing-time rule."""

import reference
from harness import agreement_text, best_time, max_abs_diff


def _row(name, ours_fn, ref_fn, tolerance, target=None, ratio_needed=None, memory=None):
    diff = max_abs_diff(ours_fn(), ref_fn())
    t_ours, t_ref = best_time(ours_fn), best_time(ref_fn)
    return {
        "name": name, "ours": t_ours, "ref": t_ref, "agree": agreement_text(diff),
        "ok": diff <= tolerance, "target": target,
        "met": None if ratio_needed is None else t_ref / t_ours >= ratio_needed, "memory": memory,
    }


def rows(kvd, engine):
    g, h = kvd.KorvelanGraph(), kvd.KorvelanGraph()
    adj = g.adjacency_list()
    return [
        _row("quantum_walk_centrality(g)", lambda: kvd.quantum_walk_centrality(g),
             lambda: reference.centrality(adj), 1e-12, ">=10x", 10.0, "quantum_walk_centrality"),
        _row("quantum_walk_anomaly_score(g, h)", lambda: kvd.quantum_walk_anomaly_score(g, h),
             lambda: reference.anomaly(adj, h.adjacency_list()), 1e-12,
             memory="quantum_walk_anomaly_score"),
        _row("quantum_walk_connectivity(g, [0])", lambda: kvd.quantum_walk_connectivity(g, [0]),
             lambda: reference.connectivity(adj, [0]), 1e-12, memory="quantum_walk_connectivity"),
    ]
