"""The main job: builds the Korvelan Cube graph and runs what the module offers."""

import _korvelan_kvd_internal as kvd

graph = kvd.KorvelanGraph()
print(graph)
print("nodes:", graph.num_nodes(), "edges:", graph.num_edges())
print("neighbours of node 0:", graph.adjacency_list()[0])
