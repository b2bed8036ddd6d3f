// The guard that every entry called by Python runs its body under: a C++ exception leaving the
// body becomes the pending Python exception and the entry returns null.
#pragma once

#include <concepts>
#include <type_traits>

#include "binding/python.hpp"
#include "binding/ref.hpp"
#include "platform/failure.hpp"

namespace kvd::py {

// Sets the Python error for the exception being handled; call only inside a catch block.
//   PythonError      the pending error is kept as it is
//   RaisedError      its type with its text
//   InternalFailure  the internal-failure exception with the failure text
//   std::bad_alloc   MemoryError
//   anything else    an internal failure with the exception's text (or the generic text)
void set_error_for_current_exception() noexcept;

// Runs `body`, which returns a new reference (a Ref or a PyObject*); on an exception sets the
// Python error and returns null. The calling thread's exception state is made first, so that a
// thread's first failure can travel (MemoryError if there is no memory for it).
template <class Body>
PyObject* guarded(Body&& body) noexcept {
  if (!make_exception_state()) return PyErr_NoMemory();
  try {
    if constexpr (std::same_as<std::invoke_result_t<Body&>, Ref>) {
      return body().release();
    } else {
      return body();
    }
  } catch (...) {
    set_error_for_current_exception();
    return nullptr;
  }
}

// Runs a deallocation body. It has no result: a failure is handed to the interpreter's hook for
// exceptions that cannot be raised, and an error pending before the call is kept.
template <class Body>
void guarded_dealloc(PyObject* self, Body&& body) noexcept {
  PyObject* pending = PyErr_GetRaisedException();
  (void)make_exception_state();
  try {
    body();
  } catch (...) {
    set_error_for_current_exception();
    // The object is half destroyed: name its type, not the object itself.
    PyErr_WriteUnraisable(reinterpret_cast<PyObject*>(Py_TYPE(self)));
  }
  PyErr_SetRaisedException(pending);
}

}  // namespace kvd::py
