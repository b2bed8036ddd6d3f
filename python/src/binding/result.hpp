// Result builders: new Python objects from finished results. If the interpreter cannot create an
// object or insert into a dict (it has run out of memory), its pending error is raised unchanged:
// what was built so far is released as the error unwinds.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding/error.hpp"
#include "binding/python.hpp"
#include "binding/ref.hpp"

namespace kvd::py {

Ref make_float(double value);
Ref make_int(std::uint64_t value);
Ref make_bool(bool value);
Ref make_str(std::string_view text);
// A list of `size` empty slots, each to be filled once with set_list_item.
Ref make_list(std::size_t size);
void set_list_item(const Ref& list, std::size_t index, Ref item);

// A dict whose keys keep the order of insertion.
class Dict {
 public:
  Dict();
  // Inserts a new str key; a failed insertion raises the interpreter's error.
  void set(std::string_view key, Ref value);
  template <class T>
  void set(std::string_view key, const T& value);
  Ref release() { return std::move(dict_); }

 private:
  Ref dict_;
};

// The Python form of a value: float, int (unsigned or signed), bool, str, a list of any of
// these (from a vector or an array, in order), a tuple of two from a pair; a Ref passes as is.
template <class T>
Ref to_python(const T& value) {
  if constexpr (std::same_as<T, Ref>) {
    return value;
  } else if constexpr (std::same_as<T, bool>) {
    return make_bool(value);
  } else if constexpr (std::floating_point<T>) {
    return make_float(static_cast<double>(value));
  } else if constexpr (std::unsigned_integral<T>) {
    return make_int(static_cast<std::uint64_t>(value));
  } else if constexpr (std::signed_integral<T>) {
    return checked(PyLong_FromLongLong(static_cast<long long>(value)));
  } else if constexpr (std::convertible_to<const T&, std::string_view>) {
    return make_str(std::string_view(value));
  } else if constexpr (requires { value.first; value.second; }) {
    Ref tuple = checked(PyTuple_New(2));
    PyTuple_SET_ITEM(tuple.get(), 0, to_python(value.first).release());
    PyTuple_SET_ITEM(tuple.get(), 1, to_python(value.second).release());
    return tuple;
  } else {
    // A vector or an array; vector<bool> yields proxies, hence the explicit element type.
    using Element = typename T::value_type;
    Ref list = make_list(value.size());
    for (std::size_t k = 0; k < value.size(); ++k) {
      set_list_item(list, k, to_python(static_cast<const Element&>(value[k])));
    }
    return list;
  }
}

template <class T>
void Dict::set(std::string_view key, const T& value) {
  set(key, to_python(value));
}

}  // namespace kvd::py
