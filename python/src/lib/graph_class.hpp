// The Python class KorvelanGraph: one standard graph inside each instance, never changed.
#pragma once

#include "binding/python.hpp"
#include "graph/korvelan.hpp"

namespace kvd::py {

// The class's type object, created on first use and kept for the process (borrowed). Throws
// PythonError if it cannot be created.
PyTypeObject* graph_type();

// The graph inside an instance of graph_type() (or a subtype), borrowed for the object's life.
const KorvelanGraph& graph_of(PyObject* instance);

}  // namespace kvd::py
