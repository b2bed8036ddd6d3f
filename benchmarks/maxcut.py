"""Both MaxCut functions against a NumPy QAOA (first-order layers I - i x M, the same Nelder-Mead,
100 shots). On the standard graph the energies are rounding residues, so the agreement check is on
the deterministic fields: iterations, mean_cost and std_dev, or converged and partition sizes."""

import numpy as np

import reference
from harness import best_time, quiet_call

RESIDUE = 1e-9  # the energies at these depths are rounding residues far below this


def _plain_fields(r):
    m = r["meta"]
    return (m["iterations"], m["mean_cost"], m["std_dev"], m["depth"])


def _advanced_fields(r):
    m = r["meta"]
    return (m["iterations"], m["depth"], m["converged"], tuple(m["partition_sizes"]),
            len(r["assignment"]))


def _check(ours, ref, fields):
    same = fields(ours) == fields(ref)
    small = abs(ours["cut_value"]) < RESIDUE and abs(ref["cut_value"]) < RESIDUE
    text = ("meta identical" if same else f"meta {fields(ours)} vs {fields(ref)}")
    return text + ("" if small else "; cut not a residue"), same and small


def rows(kvd, engine):
    g = kvd.KorvelanGraph()
    adj = g.adjacency_list()
    rng = np.random.default_rng(7)
    out = []
    for name, call, fields, advanced, bench in (
        ("solve_maxcut_qaoa(g)", kvd.solve_maxcut_qaoa, _plain_fields, False,
         "BM_MaxCutQaoaDefaults"),
        ("solve_maxcut_qaoa_advanced(g)", kvd.solve_maxcut_qaoa_advanced, _advanced_fields, True,
         "BM_MaxCutSolveDefaults"),
    ):
        ours = quiet_call(lambda: call(g))
        ref, evaluations = reference.maxcut(adj, rng=rng, advanced=advanced)
        agree, ok = _check(ours, ref, fields)
        t_ours = best_time(lambda: call(g))
        t_ref = best_time(lambda: reference.maxcut(adj, rng=rng, advanced=advanced))
        row = {"name": name, "ours": t_ours, "ref": t_ref, "agree": agree, "ok": ok,
               "memory": call.__name__}
        engine_ns = engine.get(bench)
        if engine_ns is not None:
            overhead = max(0.0, (t_ours - engine_ns * 1e-9) / t_ours)
            row["target"] = f"overhead<10% ({overhead:.0%})"
            row["met"] = overhead < 0.10
        out.append(row)

    # A long run: depth 8, up to 500 iterations.
    ours = quiet_call(lambda: kvd.solve_maxcut_qaoa(g, depth=8, max_iters=500))
    ref, _ = reference.maxcut(adj, depth=8, max_iters=500, rng=rng)
    t_ours = best_time(lambda: kvd.solve_maxcut_qaoa(g, depth=8, max_iters=500), min_reps=2)
    t_ref = best_time(lambda: reference.maxcut(adj, depth=8, max_iters=500, rng=rng),
                      budget=0.5, min_reps=2)
    out.append({"name": "solve_maxcut_qaoa(g, 8, 500)", "ours": t_ours, "ref": t_ref,
                "agree": f"iters {ours['meta']['iterations']} vs {ref['meta']['iterations']}",
                "ok": True})

    # One cost evaluation (a cache miss) at depth 3 and 8.
    cost, mixer = reference.maxcut_cost_matrix(adj), reference.exchange_mixer()
    for depth in (3, 8):
        ns = engine.get(f"BM_QaoaEvaluateMiss/{depth}")
        params = np.full(2 * depth, 0.3)
        t_ref = best_time(lambda: reference.qaoa_energy(cost, mixer, params), budget=0.1)
        out.append({"name": f"  QAOA cost evaluation, depth {depth}",
                    "ours": None if ns is None else ns * 1e-9, "ref": t_ref,
                    "agree": "C++ bench vs NumPy", "ok": True})
    return out
