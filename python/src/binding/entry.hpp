// Entries for module functions and methods taking fast-call arguments with keywords: the entry
// matches the call against the function's declared parameters (binding/parameters.hpp), converts
// the arguments and calls the function with their values, all under the guard.
//
//   Ref run_vqe(const KorvelanGraph& graph, std::uint64_t depth, ...);
//   constexpr py::Function kRunVqe{"run_vqe", kRunVqeDoc, py::param<GraphArg>("graph"), ...};
//   PyMethodDef kRunVqeDef = py::method_def<kRunVqe, run_vqe>();
#pragma once

#include "binding/arguments.hpp"
#include "binding/guard.hpp"
#include "binding/parameters.hpp"
#include "binding/python.hpp"
#include "binding/ref.hpp"

namespace kvd::py {

template <const auto& function, auto impl>
PyObject* fastcall_entry(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) noexcept {
  return guarded([&] {
    return function.call(impl, match(function.signature(), args, nargs, kwnames));
  });
}

// The method-table entry, named and documented by the declaration; `extra_flags` adds
// METH_STATIC for a static method.
template <const auto& function, auto impl>
PyMethodDef method_def(int extra_flags = 0) {
  return {function.method_name(),
          reinterpret_cast<PyCFunction>(
              reinterpret_cast<void (*)()>(&fastcall_entry<function, impl>)),
          METH_FASTCALL | METH_KEYWORDS | extra_flags, function.doc()};
}

}  // namespace kvd::py
