/*
 * Carries errors between C++ and the interpreter. The raise functions throw RaisedError for the
 * guard to set, and checked turns a failed API result into PythonError. The internal-failure type
 * is made on first use and kept in a file-level pointer. take_pending_error moves the pending
 * error into a Ref, unless Python code raised an InternalFailure; that one is reported and turned
 * back into a native failure.
 */
#include "binding/error.hpp"

#include "platform/failure.hpp"

namespace kvd::py {

namespace {

constexpr char kInternalFailureDoc[] =
    "Raised when the native code of this module fails internally.\n\n"
    "Like SystemExit, it derives from BaseException rather than Exception, so it usually "
    "propagates through the whole stack and ends the interpreter.";

PyObject* g_internal_failure_type = nullptr;

}  // namespace

void raise_value_error(std::string text) { throw RaisedError(PyExc_ValueError, std::move(text)); }
void raise_runtime_error(std::string text) {
  throw RaisedError(PyExc_RuntimeError, std::move(text));
}
void raise_type_error(std::string text) { throw RaisedError(PyExc_TypeError, std::move(text)); }

Ref checked(PyObject* object) {
  if (object == nullptr) throw PythonError{};
  return Ref::steal(object);
}

int checked(int status) {
  if (status < 0) throw PythonError{};
  return status;
}

PyObject* internal_failure_type() noexcept {
  // A failed creation leaves the pointer null, so a later call tries again.
  if (g_internal_failure_type == nullptr) {
    g_internal_failure_type = PyErr_NewExceptionWithDoc(
        "native_runtime.InternalFailure", kInternalFailureDoc, PyExc_BaseException, nullptr);
  }
  return g_internal_failure_type;
}

void set_internal_failure(std::string_view text) noexcept {
  PyObject* type = internal_failure_type();
  // The creation's own error stays pending, so the caller still ends with an error set.
  if (type == nullptr) return;
  Ref message = Ref::steal(new_str(text));
  if (!message) return;
  PyErr_SetObject(type, message.get());
}

Ref take_pending_error() {
  Ref error = Ref::steal(PyErr_GetRaisedException());
  // The type exists from the first taken error on, so that its instances can be recognised. If
  // it cannot be made, no instance of it can exist either: keep the original error.
  PyObject* failure_type = internal_failure_type();
  // The pending error was already taken, so the creation's error is dropped and nothing is left
  // pending.
  if (failure_type == nullptr) PyErr_Clear();
  if (!error || failure_type == nullptr || !PyErr_GivenExceptionMatches(error.get(), failure_type))
    return error;

  PySys_WriteStderr("resuming an internal failure after fetching its exception from Python\n");
  PySys_WriteStderr("the Python stack trace follows:\n");
  PyErr_DisplayException(error.get());
  // A failure raised without a text, or whose text cannot be read, gets the generic text.
  std::string text(kGenericFailureText);
  if (Ref str = Ref::steal(PyObject_Str(error.get()))) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(str.get(), &size);
    // An empty text keeps the generic one.
    if (data != nullptr && size > 0) text.assign(data, static_cast<std::size_t>(size));
  }
  // Clears any error from reading the text before failing.
  PyErr_Clear();
  fail(std::move(text));
}

std::string type_name(PyObject* object) {
  Ref name = Ref::steal(PyType_GetQualName(Py_TYPE(object)));
  if (name) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(name.get(), &size)) {
      return std::string(data, static_cast<std::size_t>(size));
    }
  }
  // Either failed call leaves an error set; it is cleared because the caller gets a fallback name,
  // not an error.
  PyErr_Clear();
  return "<failed to extract type name>";
}

PyObject* new_str(std::string_view text) noexcept {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

}  // namespace kvd::py
