#include "binding/guard.hpp"

#include <exception>
#include <new>
#include <string>

#include "binding/error.hpp"
#include "platform/failure.hpp"

namespace kvd::py {

namespace {

// Raises a failure that did not come through kvd::fail: constructing the InternalFailure writes
// its notice on standard error, as for any other internal failure.
void set_foreign_failure(const char* text) noexcept {
  try {
    const InternalFailure failure(text != nullptr && *text != '\0'
                                      ? std::string(text)
                                      : std::string(kGenericFailureText));
    set_internal_failure(failure.text());
  } catch (...) {
    PyErr_NoMemory();
  }
}

}  // namespace

void set_error_for_current_exception() noexcept {
  try {
    throw;
  } catch (const PythonError&) {
    if (!PyErr_Occurred()) set_foreign_failure("a Python error was signalled but none is set");
  } catch (const RaisedError& error) {
    if (Ref message = Ref::steal(new_str(error.text()))) {
      PyErr_SetObject(error.type(), message.get());
    }
  } catch (const InternalFailure& failure) {
    set_internal_failure(failure.text());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    set_foreign_failure(error.what());
  } catch (...) {
    set_foreign_failure(nullptr);
  }
}

}  // namespace kvd::py
