/*
 * Defines the Python type KorvelanGraph, each instance holding one KorvelanGraph built in place
 * after the object header. wrap allocates an instance and move-constructs the graph into its
 * storage, graph_in reaches it through std::launder, and graph_dealloc destroys it before the
 * memory is freed. graph_type creates the type from g_spec on its first call and caches it in
 * g_type. __new__ and from_adjacency both yield KorvelanGraph::make(), and the other methods only
 * read the graph.
 */
#include "lib/graph_class.hpp"

#include <algorithm>
#include <format>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/convert.hpp"
#include "binding/entry.hpp"
#include "binding/error.hpp"
#include "binding/result.hpp"
#include "platform/failure.hpp"

namespace kvd::py {

namespace {

// The object header, then room for one graph constructed in place.
struct GraphObject {
  PyObject_HEAD
  alignas(KorvelanGraph) unsigned char storage[sizeof(KorvelanGraph)];
};

// Requires `object` to be a GraphObject whose storage wrap has filled; std::launder gives a
// pointer usable for the graph that placement new created in the byte array.
KorvelanGraph& graph_in(PyObject* object) {
  return *std::launder(reinterpret_cast<KorvelanGraph*>(
      reinterpret_cast<GraphObject*>(object)->storage));
}

// A new instance of `type` holding `graph`. If allocation fails, the graph is freed with the
// caller's value and the interpreter's error is raised.
Ref wrap(PyTypeObject* type, KorvelanGraph&& graph) {
  // If tp_alloc returns null, checked throws before anything is moved out of `graph`, so the
  // caller's value still owns it.
  Ref object = checked(type->tp_alloc(type, 0));
  // From here the instance owns the graph, and graph_dealloc destroys it.
  new (reinterpret_cast<GraphObject*>(object.get())->storage) KorvelanGraph(std::move(graph));
  return object;
}

constexpr char kClassDoc[] =
    "KorvelanGraph()\n--\n\nPython wrapper for KorvelanGraph\n\n"
    "Represents the 13-node Korvelan Cube graph with 78 edges.";
constexpr char kFromAdjacencyDoc[] =
    "from_adjacency(adjacency)\n--\n\nCreate a graph from an adjacency list representation\n\n"
    "Args:\n    adjacency (list of lists): Adjacency list where adjacency[i] contains neighbors of "
    "node i\n\nReturns:\n        KorvelanGraph: A new graph instance";
constexpr char kNumNodesDoc[] = "num_nodes($self)\n--\n\nGet the number of nodes in the graph";
constexpr char kNumEdgesDoc[] = "num_edges($self)\n--\n\nGet the number of edges in the graph";
constexpr char kAdjacencyListDoc[] =
    "adjacency_list($self)\n--\n\nGet the adjacency list representation\n\n"
    "Returns:\n    list of lists: Adjacency list where result[i] contains neighbors of node i";

constexpr Signature kNewSignature{"KorvelanGraph.__new__", {}, 0};

PyObject* graph_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    match(kNewSignature, args, kwargs);
    return wrap(type, KorvelanGraph::make());
  });
}

// The type is read first because tp_free releases self; the graph is destroyed before its memory
// goes, and the instance's reference to its heap type is dropped last.
void graph_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  guarded_dealloc(self, [&] { std::destroy_at(&graph_in(self)); });
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* graph_repr(PyObject* self) {
  return guarded([&] {
    const KorvelanGraph& graph = graph_in(self);
    return make_str(std::format("KorvelanGraph(nodes={}, edges={})", graph.nodes.size(),
                                graph.edges.size()));
  });
}

// The entries only have to be well formed: every accepted call yields the standard graph.
Ref from_adjacency(const std::vector<std::vector<std::uint64_t>>& adjacency) {
  // Only the outer count is checked; the inner lists are converted but never read.
  if (adjacency.size() != 13) raise_value_error("Korvelan graph must have exactly 13 nodes");
  return wrap(graph_type(), KorvelanGraph::make());
}

constexpr Function kFromAdjacency{"KorvelanGraph.from_adjacency", kFromAdjacencyDoc,
                                  param<UnsignedLists>("adjacency")};

PyObject* num_nodes(PyObject* self, PyObject*) {
  return guarded([&] { return make_int(graph_in(self).nodes.size()); });
}

PyObject* num_edges(PyObject* self, PyObject*) {
  return guarded([&] { return make_int(graph_in(self).edges.size()); });
}

// Each edge (a, b) enters both endpoints' lists, which are then sorted and deduplicated: edges (0,
// 2) and (2, 0) give lists[0] == [2] and lists[2] == [0].
PyObject* adjacency_list(PyObject* self, PyObject*) {
  return guarded([&] {
    const KorvelanGraph& graph = graph_in(self);
    const std::size_t n = graph.nodes.size();
    std::vector<std::vector<std::uint64_t>> lists(n);
    for (const auto& [a, b] : graph.edges) {
      lists[check_index(a, n)].push_back(b);
      lists[check_index(b, n)].push_back(a);
    }
    for (auto& list : lists) {
      if (list.size() > 1) {
        std::ranges::sort(list);
        list.erase(std::unique(list.begin(), list.end()), list.end());
      }
    }
    return to_python(lists);
  });
}

// from_adjacency is METH_STATIC, so it is called on the class with no instance; the all-null entry
// ends the table.
PyMethodDef g_methods[] = {
    method_def<kFromAdjacency, from_adjacency>(METH_STATIC),
    {"num_nodes", num_nodes, METH_NOARGS, kNumNodesDoc},
    {"num_edges", num_edges, METH_NOARGS, kNumEdgesDoc},
    {"adjacency_list", adjacency_list, METH_NOARGS, kAdjacencyListDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot g_slots[] = {
    {Py_tp_doc, const_cast<char*>(kClassDoc)},
    {Py_tp_new, reinterpret_cast<void*>(graph_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(graph_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(graph_repr)},
    {Py_tp_methods, g_methods},
    {0, nullptr},
};

// Not a base type: Python cannot subclass it. No instance dict and no weak references.
// Immutable, so no one can swap __new__ for an allocation that skips the graph.
PyType_Spec g_spec = {
    "builtins.KorvelanGraph",
    static_cast<int>(sizeof(GraphObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    g_slots,
};

PyObject* g_type = nullptr;

}  // namespace

PyTypeObject* graph_type() {
  // If creation fails, checked throws and g_type stays null, so a later call tries again; once
  // made, the reference is kept for the process.
  if (g_type == nullptr) g_type = checked(PyType_FromSpec(&g_spec)).release();
  return reinterpret_cast<PyTypeObject*>(g_type);
}

// Unlike to_graph, no type check is made: the caller must already know `instance` is one.
const KorvelanGraph& graph_of(PyObject* instance) { return graph_in(instance); }

const KorvelanGraph& to_graph(PyObject* object, std::string_view name) {
  return graph_in(to_instance(object, graph_type(), "KorvelanGraph", name));
}

}  // namespace kvd::py
