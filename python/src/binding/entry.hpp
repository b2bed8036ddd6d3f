// Entries for module functions and methods taking fast-call arguments with keywords: the body
// receives the arguments matched against its signature and runs under the guard.
//
//   constexpr std::string_view kParams[] = {"graph", "depth"};
//   constexpr py::Signature kSignature{"run_vqe()", kParams, 1};
//   py::Ref run_vqe(const py::Arguments& args) { ... }
//   PyMethodDef kRunVqeDef = py::function_def<kSignature, run_vqe>("run_vqe", kRunVqeDoc);
#pragma once

#include "binding/arguments.hpp"
#include "binding/guard.hpp"
#include "binding/python.hpp"
#include "binding/ref.hpp"

namespace kvd::py {

using Body = Ref (*)(const Arguments&);

template <const Signature& signature, Body body>
PyObject* fastcall_entry(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) noexcept {
  return guarded([&] { return body(match(signature, args, nargs, kwnames)); });
}

// The method-table entry; `extra_flags` adds METH_STATIC for a static method.
template <const Signature& signature, Body body>
PyMethodDef function_def(const char* name, const char* doc, int extra_flags = 0) {
  return {name,
          reinterpret_cast<PyCFunction>(
              reinterpret_cast<void (*)()>(&fastcall_entry<signature, body>)),
          METH_FASTCALL | METH_KEYWORDS | extra_flags, doc};
}

}  // namespace kvd::py
