// The Python class KorvelanGraph (one standard graph inside each instance, never changed) and the
// graph argument kind of the functions that take one.
#pragma once

#include <string_view>

#include "binding/parameters.hpp"
#include "binding/python.hpp"
#include "graph/korvelan.hpp"

namespace kvd::py {

// The class's type object, created on first use and kept for the process (borrowed). Throws
// PythonError if it cannot be created.
PyTypeObject* graph_type();

// The graph inside an instance of graph_type() (or a subtype), borrowed for the object's life.
const KorvelanGraph& graph_of(PyObject* instance);

// A KorvelanGraph instance: the graph inside it (never a copy), borrowed for as long as the
// object lives. Any other object is refused with the TypeError naming the parameter `name`.
const KorvelanGraph& to_graph(PyObject* object, std::string_view name);

// The parameter kind of a graph argument (binding/parameters.hpp).
struct GraphArg : ConvertedBy<to_graph> {};

}  // namespace kvd::py
