"""run_vqe against a NumPy VQE of the same algorithm: the same ansatz gates as dense 13 x 13
matrices, the parameter-shift gradient over a key-text cache, Adam with the same constants.

The korvelan ansatz starts from a fixed vector, so both must reach the same energy (within 1e-9)
after the same number of iterations; the default hardware-efficient call starts from random
angles, so it is compared per Adam iteration."""

import numpy as np

import reference
from harness import best_time, best_time_per_iteration, probe, quiet_call

KORVELAN_ITERS = 10


def rows(kvd, engine):
    g = kvd.KorvelanGraph()
    adj = g.adjacency_list()
    out = []

    # Korvelan ansatz, depth 2, a few iterations: a deterministic run on both sides.
    call = lambda: kvd.run_vqe(g, max_iters=KORVELAN_ITERS, ansatz_type="korvelan")  # noqa: E731
    ref_call = lambda: reference.vqe(adj, 2, KORVELAN_ITERS, "korvelan")  # noqa: E731
    ours = quiet_call(call)
    ref, _ = ref_call()
    d_energy = abs(ours["ground_state_energy"] - ref["ground_state_energy"])
    same_iters = ours["iterations"] == ref["iterations"]
    t_ours = best_time(call)
    t_ref = best_time(ref_call, budget=0.0, min_reps=2)
    agree = f"dE {d_energy:.1e}, iters {ours['iterations']}" + ("" if same_iters else
                                                                f" vs {ref['iterations']}")
    out.append({"name": f"run_vqe(g, 2, {KORVELAN_ITERS}, 'korvelan')", "ours": t_ours,
                "ref": t_ref, "agree": agree, "ok": d_energy <= 1e-9 and same_iters,
                "target": ">=250x", "met": t_ref / t_ours >= 250.0})
    one = probe("time", "run_vqe_korvelan_10", threads=1)
    if one is not None:
        out.append({"name": "  same, KORVELAN_NUM_THREADS=1", "ours": one["seconds"], "ref": t_ref,
                    "agree": f"iters {one['iterations']}", "ok": one["iterations"] ==
                    ours["iterations"], "target": ">=60x", "met": t_ref / one["seconds"] >= 60.0})

    # The default call (hardware-efficient, depth 2, up to 100 iterations), per iteration.
    per_ours, t_ours, ours_iters = best_time_per_iteration(lambda: kvd.run_vqe(g))
    ours = quiet_call(lambda: kvd.run_vqe(g))
    rng = np.random.default_rng(11)
    ref, _ = reference.vqe(adj, 2, KORVELAN_ITERS, rng=rng)
    t_ref = best_time(lambda: reference.vqe(adj, 2, KORVELAN_ITERS, rng=rng), budget=0.0,
                      min_reps=2)
    per_ref = t_ref / ref["iterations"]
    d_e0 = abs(ours["classical_ground_energy"] - ref["classical_ground_energy"])
    out.append({"name": "run_vqe(g), per Adam iteration", "ours": per_ours, "ref": per_ref,
                "agree": f"E0 d {d_e0:.0e}; {ours_iters} vs {ref['iterations']} it",
                "ok": d_e0 <= 1e-9 and abs(sum(ours["final_state"]) - 1.0) < 1e-9,
                "target": ">=100x", "met": per_ref / per_ours >= 100.0, "memory": "run_vqe",
                "total": t_ours, "key": "vqe_default"})
    one = probe("time", "run_vqe", threads=1)
    if one is not None:
        per_one = one["per_iteration"]
        out.append({"name": "  same, KORVELAN_NUM_THREADS=1", "ours": per_one, "ref": per_ref,
                    "agree": f"{one['iterations']} it", "ok": True, "target": ">=15x",
                    "met": per_ref / per_one >= 15.0, "key": "vqe_default_1t"})
    return out
