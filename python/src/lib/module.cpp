// The module's init entry: one module object per process, from the first interpreter only.
#include <atomic>
#include <cstdint>
#include <format>
#include <new>
#include <string_view>

#include "binding/error.hpp"
#include "binding/guard.hpp"
#include "binding/python.hpp"
#include "binding/ref.hpp"
#include "lib/functions.hpp"
#include "lib/graph_class.hpp"
#include "platform/at_fork.hpp"
#include "platform/failure.hpp"

namespace kvd::py {

namespace {

constexpr char kModuleName[] = "_korvelan_kvd_internal";

// The module functions in the order they are added (and listed in __all__): run_quantum_walk,
// solve_maxcut_qaoa, run_vqe, quantum_walk_centrality, quantum_walk_anomaly_score,
// quantum_walk_connectivity, solve_maxcut_qaoa_advanced. Each entry is declared in
// lib/functions.hpp and defined beside its function; the table ends with a null entry.
PyMethodDef* const kFunctionTable[] = {
    &kRunQuantumWalkDef,
    &kSolveMaxcutQaoaDef,
    &kRunVqeDef,
    &kQuantumWalkCentralityDef,
    &kQuantumWalkAnomalyScoreDef,
    &kQuantumWalkConnectivityDef,
    &kSolveMaxcutQaoaAdvancedDef,
    nullptr,
};

// No per-module state. The size is 0, not -1, so that the interpreter calls the init again for
// each later import, a sub-interpreter's included, rather than copying the first module's dict
// into it unchecked.
PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT,
    kModuleName,
    "Python module initialization",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

constexpr std::int64_t kNoInterpreter = -1;
std::atomic<std::int64_t> g_interpreter{kNoInterpreter};
PyObject* g_module = nullptr;

// Lists `name` in __all__ (created empty on first use), then sets the attribute.
void add(PyObject* module, const char* name, Ref value) {
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    Ref error = take_pending_error();
    if (!PyErr_GivenExceptionMatches(error.get(), PyExc_AttributeError)) {
      PyErr_SetRaisedException(error.release());
      throw PythonError{};
    }
    all = checked(PyList_New(0));
    checked(PyObject_SetAttrString(module, "__all__", all.get()));
  }
  Ref text = checked(PyUnicode_FromString(name));
  if (PyList_Append(all.get(), text.get()) < 0) {
    Ref error = take_pending_error();
    Ref repr = Ref::steal(PyObject_Repr(error.get()));
    const char* debug = repr ? PyUnicode_AsUTF8(repr.get()) : nullptr;
    if (debug == nullptr) PyErr_Clear();
    fail(std::format("could not append __name__ to __all__: {}",
                     debug != nullptr ? std::string_view(debug) : kGenericFailureText));
  }
  checked(PyObject_SetAttrString(module, name, value.get()));
}

void run_body(PyObject* module) {
  add(module, "KorvelanGraph", Ref::borrow(reinterpret_cast<PyObject*>(graph_type())));
  Ref module_name = checked(PyUnicode_FromString(kModuleName));
  for (PyMethodDef* const* def = kFunctionTable; *def != nullptr; ++def) {
    Ref function = checked(PyCFunction_NewEx(*def, module, module_name.get()));
    Ref name = checked(PyObject_GetAttrString(function.get(), "__name__"));
    const char* text = PyUnicode_AsUTF8(name.get());
    if (text == nullptr) throw PythonError{};
    add(module, text, std::move(function));
  }
  add(module, "__version__", checked(PyUnicode_FromString("0.1.0")));
  add(module, "__doc__",
      checked(PyUnicode_FromString(
          "Korvelan Kvedrin - High-performance quantum computing in Python")));
}

Ref init() {
  const std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (interpreter == -1 && PyErr_Occurred()) throw PythonError{};
  std::int64_t first = kNoInterpreter;
  if (!g_interpreter.compare_exchange_strong(first, interpreter) && first != interpreter) {
    PyErr_SetString(PyExc_ImportError,
                    "_korvelan_kvd_internal does not support sub-interpreters: it can be "
                    "imported only in the interpreter that first imported it");
    throw PythonError{};
  }
  if (g_module != nullptr) return Ref::borrow(g_module);
  // Forks must be followed from before the module's first pool, generator or spare block.
  if (!ensure_fork_handlers()) throw std::bad_alloc();
  Ref module = checked(PyModule_Create(&g_definition));
  run_body(module.get());
  g_module = Ref(module).release();
  return module;
}

}  // namespace

}  // namespace kvd::py

PyMODINIT_FUNC PyInit__korvelan_kvd_internal() {
  return kvd::py::guarded([] { return kvd::py::init(); });
}
