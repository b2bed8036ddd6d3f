// Argument matching against a static signature, and the matched arguments with their converters.
//
// Every parameter is positional-or-keyword. Matching fills the parameters from the positional
// arguments, then from the keywords in call order, then checks that every required parameter is
// filled; the first failing step raises the TypeError naming the function. Converting is left to
// the body, which converts the arguments in parameter order before doing any work of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "binding/python.hpp"
#include "graph/korvelan.hpp"

namespace kvd::py {

inline constexpr std::size_t kMaxParameters = 8;

struct Signature {
  std::string_view full_name;                    // "run_vqe()", "KorvelanGraph.from_adjacency()"
  std::span<const std::string_view> parameters;  // in order
  std::size_t required = 0;                      // the first `required` parameters have no default
};

// The matched arguments: borrowed references, in parameter order, null where absent. They live
// as long as the call that received them.
class Arguments {
 public:
  explicit Arguments(const Signature& signature) : signature_(&signature) {}

  const Signature& signature() const { return *signature_; }
  bool has(std::size_t i) const { return values_.at(i) != nullptr; }
  PyObject* operator[](std::size_t i) const { return values_.at(i); }
  void set(std::size_t i, PyObject* value) { values_.at(i) = value; }
  std::string_view name(std::size_t i) const { return signature_->parameters[i]; }

  // Converters by argument kind, named by the parameter in their TypeErrors. Those without a
  // fallback require the argument to be present (a required parameter always is).
  const KorvelanGraph& graph_arg(std::size_t i) const;
  double float_arg(std::size_t i) const;
  double float_arg(std::size_t i, double fallback) const;
  std::uint64_t unsigned_arg(std::size_t i) const;
  std::uint64_t unsigned_arg(std::size_t i, std::uint64_t fallback) const;
  // Absent or None: no value.
  std::optional<std::uint64_t> optional_unsigned_arg(std::size_t i) const;
  std::string text_arg(std::size_t i) const;
  std::string text_arg(std::size_t i, std::string_view fallback) const;
  std::vector<std::uint64_t> unsigned_list_arg(std::size_t i) const;
  std::vector<std::vector<std::uint64_t>> unsigned_lists_arg(std::size_t i) const;

 private:
  PyObject* present(std::size_t i) const;

  const Signature* signature_;
  std::array<PyObject*, kMaxParameters> values_{};
};

// Fast-call arguments: `nargs` positional values in `args`, then one value per name of `kwnames`
// (a tuple of str, or null).
Arguments match(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames);
// A positional tuple and a keyword dict (or null), as a type's tp_new receives them.
Arguments match(const Signature& signature, PyObject* args, PyObject* kwargs);

}  // namespace kvd::py
