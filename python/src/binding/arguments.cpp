/*
 * Implements match, which binds a Python call's positional and keyword argument objects to a
 * Signature's parameters and raises TypeError in the interpreter's own wording when they do not
 * fit. Both overloads drive one Matcher through the same steps in order: positional, which rejects
 * excess counts before storing anything, then one keyword call per name, then finish, which
 * reports missing required parameters. Each error is set as the pending Python exception and
 * signalled by throwing PythonError.
 */
#include "binding/arguments.hpp"

#include <format>
#include <string>
#include <vector>

#include "binding/error.hpp"
#include "binding/ref.hpp"
#include "platform/failure.hpp"

namespace kvd::py {

namespace {

// The TypeError is left pending while PythonError unwinds the C++ stack.
[[noreturn]] void raise_matching_error(const std::string& text) {
  PyErr_SetString(PyExc_TypeError, text.c_str());
  throw PythonError{};
}

// 'a' / 'a' and 'b' / 'a', 'b', and 'c'
std::string name_list(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) {
      // Two names take no comma; three or more get commas and a serial comma before the last.
      if (names.size() == 2) {
        out += " and ";
      } else {
        out += k + 1 == names.size() ? ", and " : ", ";
      }
    }
    out += std::format("'{}'", names[k]);
  }
  return out;
}

class Matcher {
 public:
  // Checked once per call, so the fixed array of kMaxParameters slots in Arguments holds every
  // parameter.
  explicit Matcher(const Signature& signature) : signature_(signature) {
    check(signature.parameters.size() <= kMaxParameters && signature.required <= signature.parameters.size(),
          "a function signature exceeds the binding layer's limits");
  }

  void positional(std::size_t count, auto&& value_at) {
    const std::size_t total = signature_.parameters.size();
    // The wording depends on whether any parameter has a default: f(a, b=1) called with three
    // arguments gives "takes from 1 to 2 positional arguments but 3 were given".
    if (count > total) {
      const char* verb = count == 1 ? "was" : "were";
      if (signature_.required == total) {
        raise_matching_error(std::format("{}() takes {} positional arguments but {} {} given",
                                         signature_.name, total, count, verb));
      }
      raise_matching_error(
          std::format("{}() takes from {} to {} positional arguments but {} {} given",
                      signature_.name, signature_.required, total, count, verb));
    }
    for (std::size_t k = 0; k < count; ++k) arguments_.set(k, value_at(k));
  }

  void keyword(PyObject* name, PyObject* value) {
    const auto& parameters = signature_.parameters;
    for (std::size_t k = 0; k < parameters.size(); ++k) {
      // Names are compared by exact UTF-8 content; a non-str name matches nothing and ends in the
      // unexpected-keyword error.
      if (PyUnicode_Check(name) &&
          PyUnicode_EqualToUTF8AndSize(name, parameters[k].data(),
                                       static_cast<Py_ssize_t>(parameters[k].size()))) {
        // A slot already filled by a positional or an earlier keyword makes this a duplicate.
        if (arguments_.has(k)) {
          raise_matching_error(std::format("{}() got multiple values for argument '{}'",
                                           signature_.name, parameters[k]));
        }
        arguments_.set(k, value);
        return;
      }
    }
    // The keyword comes from the caller and may not be valid UTF-8: let the interpreter format it.
    const std::string function = std::format("{}()", signature_.name);
    Ref message = checked(PyUnicode_FromFormat("%s got an unexpected keyword argument '%S'",
                                               function.c_str(), name));
    PyErr_SetObject(PyExc_TypeError, message.get());
    throw PythonError{};
  }

  Arguments finish() {
    std::vector<std::string_view> missing;
    // Only the first `required` slots are checked; absent optional parameters stay null.
    for (std::size_t k = 0; k < signature_.required; ++k) {
      if (!arguments_.has(k)) missing.push_back(signature_.parameters[k]);
    }
    if (!missing.empty()) {
      raise_matching_error(std::format("{}() missing {} required positional {}: {}",
                                       signature_.name, missing.size(),
                                       missing.size() == 1 ? "argument" : "arguments",
                                       name_list(missing)));
    }
    return arguments_;
  }

 private:
  const Signature& signature_;
  Arguments arguments_;
};

}  // namespace

Arguments match(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames) {
  Matcher matcher(signature);
  // PyVectorcall_NARGS strips the offset flag from nargs, leaving the positional count.
  const auto count = static_cast<std::size_t>(PyVectorcall_NARGS(nargs));
  matcher.positional(count, [&](std::size_t k) { return args[k]; });
  if (kwnames != nullptr) {
    const Py_ssize_t keywords = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < keywords; ++k) {
      // The keyword values follow the positional ones in args, in kwnames order.
      matcher.keyword(PyTuple_GET_ITEM(kwnames, k), args[count + static_cast<std::size_t>(k)]);
    }
  }
  return matcher.finish();
}

Arguments match(const Signature& signature, PyObject* args, PyObject* kwargs) {
  Matcher matcher(signature);
  const auto count = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
  matcher.positional(count, [&](std::size_t k) {
    return PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(k));
  });
  // Keywords are handled in dict iteration order, so the first bad or duplicate name met decides
  // the error.
  if (kwargs != nullptr) {
    Py_ssize_t position = 0;
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &position, &name, &value)) matcher.keyword(name, value);
  }
  return matcher.finish();
}

}  // namespace kvd::py
