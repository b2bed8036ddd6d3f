/*
 * Wraps CPython constructors so that a null result throws PythonError with the interpreter's error
 * pending.
 */
#include "binding/result.hpp"

namespace kvd::py {

Ref make_float(double value) { return checked(PyFloat_FromDouble(value)); }

Ref make_int(std::uint64_t value) {
  return checked(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(value)));
}

Ref make_bool(bool value) { return Ref::borrow(value ? Py_True : Py_False); }

Ref make_str(std::string_view text) { return checked(new_str(text)); }

Ref make_list(std::size_t size) { return checked(PyList_New(static_cast<Py_ssize_t>(size))); }

void set_list_item(const Ref& list, std::size_t index, Ref item) {
  // The macro takes over the item's reference and checks nothing, so the index must be below the
  // list's size and the slot must still be empty.
  PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(index), item.release());
}

Dict::Dict() : dict_(checked(PyDict_New())) {}

void Dict::set(std::string_view key, Ref value) {
  Ref name = make_str(key);
  checked(PyDict_SetItem(dict_.get(), name.get(), value.get()));
}

}  // namespace kvd::py
