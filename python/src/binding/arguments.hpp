// Argument matching against a static signature: which argument object fills which parameter.
//
// Every parameter is positional-or-keyword. Matching fills the parameters from the positional
// arguments, then from the keywords in call order, then checks that every required parameter is
// filled; the first failing step raises the TypeError naming the function. Converting the matched
// objects is the entry's next step (binding/parameters.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "binding/python.hpp"

namespace kvd::py {

inline constexpr std::size_t kMaxParameters = 8;

struct Signature {
  std::string_view name;                         // "run_vqe", "KorvelanGraph.from_adjacency"
  std::span<const std::string_view> parameters;  // in order
  std::size_t required = 0;                      // the first `required` parameters have no default
};

// The matched arguments: borrowed references, in parameter order, null where absent. They live
// as long as the call that received them.
class Arguments {
 public:
  bool has(std::size_t i) const { return values_.at(i) != nullptr; }
  PyObject* operator[](std::size_t i) const { return values_.at(i); }
  void set(std::size_t i, PyObject* value) { values_.at(i) = value; }

 private:
  std::array<PyObject*, kMaxParameters> values_{};
};

// Fast-call arguments: `nargs` positional values in `args`, then one value per name of `kwnames`
// (a tuple of str, or null).
Arguments match(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames);
// A positional tuple and a keyword dict (or null), as a type's tp_new receives them.
Arguments match(const Signature& signature, PyObject* args, PyObject* kwargs);

}  // namespace kvd::py
