// One converter per argument kind. `name` is the parameter's name: a conversion that fails with
// exactly TypeError raises instead TypeError "argument '<name>': <message>" (keeping the original's
// cause); any other error (OverflowError, UnicodeEncodeError, a user method's own error) passes
// unchanged. Every converter throws PythonError with the error set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binding/python.hpp"

namespace kvd::py {

// The refusal of a str where a list is expected.
inline constexpr std::string_view kStrToListText = "a str cannot be converted to a list of integers";

// A float, or the interpreter's float conversion of any other object.
double to_float(PyObject* object, std::string_view name);
// An int (or subclass), or the interpreter's index conversion of any other object; a negative
// value or one of 2**64 or more is the interpreter's OverflowError.
std::uint64_t to_unsigned(PyObject* object, std::string_view name);
// None: no value; else as to_unsigned.
std::optional<std::uint64_t> to_optional_unsigned(PyObject* object, std::string_view name);
// A str (or subclass) as UTF-8.
std::string to_text(PyObject* object, std::string_view name);
// A sequence other than a str, its items taken from its iterator.
std::vector<std::uint64_t> to_unsigned_list(PyObject* object, std::string_view name);
std::vector<std::vector<std::uint64_t>> to_unsigned_lists(PyObject* object, std::string_view name);
// An instance of `type` (or a subtype): the object itself, borrowed. Any other object is refused
// as one that cannot be cast as `type_name`.
PyObject* to_instance(PyObject* object, PyTypeObject* type, std::string_view type_name,
                      std::string_view name);

}  // namespace kvd::py
