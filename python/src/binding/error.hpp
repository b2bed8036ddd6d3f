// Errors at the Python boundary: a pending Python error travelling to the entry's guard, errors
// that a function body raises by type and text, and the module's internal-failure exception.
#pragma once

#include <string>
#include <string_view>

#include "binding/python.hpp"
#include "binding/ref.hpp"

namespace kvd::py {

// Thrown when a Python error is set; the guard hands that error to Python unchanged.
struct PythonError {};

// Thrown by a function body to raise `type` (a built-in exception type) with `text`.
class RaisedError {
 public:
  RaisedError(PyObject* type, std::string text) : type_(type), text_(std::move(text)) {}
  PyObject* type() const noexcept { return type_; }
  const std::string& text() const noexcept { return text_; }

 private:
  PyObject* type_;
  std::string text_;
};

[[noreturn]] void raise_value_error(std::string text);
[[noreturn]] void raise_runtime_error(std::string text);
[[noreturn]] void raise_type_error(std::string text);

// Throws PythonError when `object` is null (the API call failed with an error set), else owns it.
Ref checked(PyObject* object);
// Throws PythonError when an API call returning a status failed (a negative status).
int checked(int status);

// The exception type native_runtime.InternalFailure (base BaseException), created on first need
// and kept for the process. Borrowed; null with the interpreter's error set if it cannot be made.
PyObject* internal_failure_type() noexcept;
// Sets the internal-failure exception with `text` as the pending error.
void set_internal_failure(std::string_view text) noexcept;

// Takes the pending error as an exception object. When Python code raised our internal-failure
// exception itself, reports that on standard error and fails internally again with its text.
Ref take_pending_error();

// The qualified name of `object`'s type, or "<failed to extract type name>".
std::string type_name(PyObject* object);

// A new str from UTF-8 text; undecodable bytes are replaced. Null with an error set on failure.
PyObject* new_str(std::string_view text) noexcept;

}  // namespace kvd::py
