/*
 * Converts matched Python argument objects into C++ values: floats, unsigned 64-bit integers,
 * strings, lists and lists of lists of unsigned integers, and instances of a given type. Each
 * public to_* function runs its conversion inside for_argument; on failure it takes the pending
 * exception and, if its type is exactly TypeError, raises a new TypeError prefixed with "argument
 * '<name>': " that keeps the cause, while other exceptions are restored unchanged.
 */
#include "binding/convert.hpp"

#include <algorithm>
#include <format>

#include "binding/error.hpp"
#include "binding/ref.hpp"

namespace kvd::py {

namespace {

// A sequence's reported length only hints at the room to reserve; the iterator decides.
constexpr std::size_t kReserveLimit = 1 << 16;

// Sets TypeError(text) for the wrapping step to name the argument.
[[noreturn]] void refuse(const std::string& text) {
  PyErr_SetString(PyExc_TypeError, text.c_str());
  throw PythonError{};
}

[[noreturn]] void refuse_cast(PyObject* object, std::string_view target) {
  refuse(std::format("'{}' object cannot be cast as '{}'", type_name(object), target));
}

// Turns the pending conversion error into the one the caller receives, and throws it.
[[noreturn]] void rethrow_for_argument(std::string_view name) {
  Ref error = take_pending_error();
  // Nothing is pending, so there is nothing to wrap.
  if (!error) throw PythonError{};
  // An exact type check: TypeError subclasses pass through unwrapped, like other exceptions.
  if (!Py_IS_TYPE(error.get(), reinterpret_cast<PyTypeObject*>(PyExc_TypeError))) {
    PyErr_SetRaisedException(error.release());
    throw PythonError{};
  }
  const std::string argument(name);
  // %S inserts str() of the original error, giving e.g. "argument 'x': 'int' object cannot be cast
  // as 'Sequence'".
  Ref message = checked(PyUnicode_FromFormat("argument '%s': %S", argument.c_str(), error.get()));
  Ref wrapped = checked(PyObject_CallOneArg(PyExc_TypeError, message.get()));
  // PyException_GetCause returns a new reference, which PyException_SetCause steals.
  if (PyObject* cause = PyException_GetCause(error.get())) {
    PyException_SetCause(wrapped.get(), cause);
  }
  // Raised as Python code would raise it: the exception being handled becomes its context.
  PyErr_SetObject(PyExc_TypeError, wrapped.get());
  throw PythonError{};
}

template <class Convert>
decltype(auto) for_argument(std::string_view name, Convert&& convert) {
  try {
    return convert();
  } catch (const PythonError&) {
    rethrow_for_argument(name);
  }
}

double float_value(PyObject* object) {
  const double value = PyFloat_AsDouble(object);
  // -1.0 is also a valid float, so only a pending error marks failure.
  if (value == -1.0 && PyErr_Occurred()) throw PythonError{};
  return value;
}

std::uint64_t unsigned_value(PyObject* object) {
  Ref index;
  // Non-int objects go through __index__, so floats are refused and int-like types accepted; the
  // Ref keeps the converted object alive.
  if (!PyLong_Check(object)) {
    index = checked(PyNumber_Index(object));
    object = index.get();
  }
  const unsigned long long value = PyLong_AsUnsignedLongLong(object);
  // A negative int or one above 2^64 - 1 raises OverflowError, which reaches the caller without
  // the argument prefix.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PythonError{};
  return value;
}

template <class Item>
std::vector<Item> list_value(PyObject* object, Item (*item_value)(PyObject*)) {
  // A str is a sequence of strings, so it is refused before the sequence check.
  if (PyUnicode_Check(object)) refuse(std::string(kStrToListText));
  if (!PySequence_Check(object)) refuse_cast(object, "Sequence");
  std::vector<Item> items;
  const Py_ssize_t length = PySequence_Size(object);
  // An unknown length is not an error: it is cleared and nothing is reserved.
  if (length < 0) {
    PyErr_Clear();
  } else {
    items.reserve(std::min(static_cast<std::size_t>(length), kReserveLimit));
  }
  Ref iterator = checked(PyObject_GetIter(object));
  while (true) {
    PyObject* next = nullptr;
    // PyIter_NextItem returns 1 with an item, 0 at the end and -1 on error.
    if (checked(PyIter_NextItem(iterator.get(), &next)) == 0) break;
    // The item's new reference is owned by the Ref, so it is released even if item_value throws.
    Ref item = Ref::steal(next);
    items.push_back(item_value(item.get()));
  }
  return items;
}

std::vector<std::uint64_t> unsigned_list_value(PyObject* object) {
  return list_value<std::uint64_t>(object, unsigned_value);
}

}  // namespace

double to_float(PyObject* object, std::string_view name) {
  return for_argument(name, [&] { return float_value(object); });
}

std::uint64_t to_unsigned(PyObject* object, std::string_view name) {
  return for_argument(name, [&] { return unsigned_value(object); });
}

std::optional<std::uint64_t> to_optional_unsigned(PyObject* object, std::string_view name) {
  // None means no value and is not converted.
  if (object == Py_None) return std::nullopt;
  return to_unsigned(object, name);
}

std::string to_text(PyObject* object, std::string_view name) {
  return for_argument(name, [&] {
    if (!PyUnicode_Check(object)) refuse_cast(object, "str");
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (data == nullptr) throw PythonError{};
    return std::string(data, static_cast<std::size_t>(size));
  });
}

std::vector<std::uint64_t> to_unsigned_list(PyObject* object, std::string_view name) {
  return for_argument(name, [&] { return unsigned_list_value(object); });
}

std::vector<std::vector<std::uint64_t>> to_unsigned_lists(PyObject* object,
                                                          std::string_view name) {
  return for_argument(name, [&] {
    return list_value<std::vector<std::uint64_t>>(object, unsigned_list_value);
  });
}

PyObject* to_instance(PyObject* object, PyTypeObject* type, std::string_view type_name,
                      std::string_view name) {
  return for_argument(name, [&] {
    // PyObject_TypeCheck accepts subclasses too; the object is returned as the borrowed reference
    // it came in as.
    if (!PyObject_TypeCheck(object, type)) refuse_cast(object, type_name);
    return object;
  });
}

}  // namespace kvd::py
