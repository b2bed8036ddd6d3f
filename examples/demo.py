"""The main job: the Korvelan Cube graph, its quantum walks, MaxCut by QAOA and VQE.

Writes two pictures, walk.png and vqe.png, to the folder given as the first argument
(default: build/demo).
"""

import math
import os
import sys

import _korvelan_kvd_internal as kvd

# The silencer of the banners and reports that QAOA and VQE runs write to file descriptor 1.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "scripts"))
from quiet import quiet_stdout  # noqa: E402


def heading(text):
    print()
    print(text)
    print("-" * len(text), flush=True)


def fmt(values, digits=4):
    return "[" + ", ".join(f"{v:.{digits}f}" for v in values) + "]"


def main():
    # The module writes to file descriptor 1 directly; keep our own lines in step with it.
    sys.stdout.reconfigure(line_buffering=True)
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join("build", "demo")
    os.makedirs(out_dir, exist_ok=True)

    graph = kvd.KorvelanGraph()
    heading("The graph")
    print(graph, "-", kvd.__doc__, kvd.__version__)
    print("neighbours of node 0:", graph.adjacency_list()[0])

    heading("A quantum walk from node 0")
    walk = kvd.run_quantum_walk(graph, [0], t_max=5.0, dt=0.05)
    for t, row in list(zip(walk["times"], walk["probabilities"]))[::20]:
        print(f"t = {t:4.2f}  P(node 0) = {row[0]:.6f}  P(node 1) = {row[1]:.6f}  sum = {sum(row):.12f}")
    print("final distribution:", fmt(walk["final_state"]))

    heading("Walk analytics")
    print("centrality:", fmt(kvd.quantum_walk_centrality(graph), 12))
    print("anomaly scores against a second graph:",
          fmt(kvd.quantum_walk_anomaly_score(graph, kvd.KorvelanGraph())))
    for sources in ([0], list(range(13))):
        metrics = kvd.quantum_walk_connectivity(graph, sources)
        print(f"connectivity from {sources}: mixing time {metrics['mixing_time']:.2f}, "
              f"effective diameter {metrics['effective_diameter']:.1f}, "
              f"variance {metrics['distribution_variance']:.3e}")

    heading("MaxCut by QAOA (banner and report as the module prints them)")
    maxcut = kvd.solve_maxcut_qaoa(graph)
    print("solve_maxcut_qaoa:", maxcut)
    advanced = kvd.solve_maxcut_qaoa_advanced(graph, depth=2, max_iters=50, seed=2026)
    print("solve_maxcut_qaoa_advanced with seed 2026:", advanced)

    heading("VQE for the graph Hamiltonian (banner and report as the module prints them)")
    vqe = kvd.run_vqe(graph, depth=2, max_iters=100, ansatz_type="korvelan")
    print({k: v for k, v in vqe.items() if k != "final_state"})

    heading("Pictures")
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fine = kvd.run_quantum_walk(graph, [0], t_max=2.0, dt=0.005)
    fig, ax = plt.subplots(figsize=(8, 4.5))
    rows = fine["probabilities"]
    for node in range(13):
        ax.plot(fine["times"], [row[node] for row in rows],
                label="node 0 (start)" if node == 0 else ("nodes 1-12" if node == 1 else None),
                color="tab:blue" if node == 0 else "tab:orange", linewidth=2 if node == 0 else 1)
    ax.set_xlabel("time t")
    ax.set_ylabel("probability")
    ax.set_title("Quantum walk from node 0 on the Korvelan Cube")
    ax.legend()
    walk_path = os.path.join(out_dir, "walk.png")
    fig.tight_layout()
    fig.savefig(walk_path, dpi=100)
    plt.close(fig)
    print("wrote", walk_path)

    depths = [1, 2, 3, 4]
    energies = {}
    exact = None
    with quiet_stdout():
        for kind in ("hardware_efficient", "efficient_su2", "korvelan"):
            energies[kind] = []
            for depth in depths:
                result = kvd.run_vqe(graph, depth=depth, max_iters=100, ansatz_type=kind)
                energies[kind].append(result["ground_state_energy"])
                exact = result["classical_ground_energy"]
    fig, ax = plt.subplots(figsize=(8, 4.5))
    for kind, values in energies.items():
        ax.plot(depths, values, marker="o", label=kind)
        print(f"VQE energy, {kind:18s} depths 1-4:", fmt(values))
    ax.axhline(exact, color="black", linestyle="--", label=f"exact ground energy {exact:.4f}")
    ax.set_xlabel("ansatz depth")
    ax.set_ylabel("energy reached (at most 100 Adam iterations)")
    ax.set_xticks(depths)
    ax.set_title("VQE on the graph Hamiltonian H = -L")
    ax.legend()
    vqe_path = os.path.join(out_dir, "vqe.png")
    fig.tight_layout()
    fig.savefig(vqe_path, dpi=100)
    plt.close(fig)
    print("wrote", vqe_path)
    assert not math.isnan(exact)


if __name__ == "__main__":
    main()
