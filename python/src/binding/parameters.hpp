// A Python function's parameters, each declared once with its kind and default, and the
// conversion of matched arguments by that declaration.
//
//   Ref run_quantum_walk(const KorvelanGraph& graph, const std::vector<std::uint64_t>& sources,
//                        double t_max, double dt);
//   constexpr py::Function kRunQuantumWalk{
//       "run_quantum_walk", kRunQuantumWalkDoc,
//       py::param<GraphArg>("graph"), py::param<py::UnsignedList>("source_nodes"),
//       py::param<py::Float>("t_max", 10.0), py::param<py::Float>("dt", 0.1)};
//
// The entry (binding/entry.hpp) matches the call against the names, converts the arguments in
// parameter order (an absent one takes its default) and calls the function with the values. The
// declaration is checked at compile time against the docstring's signature line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <format>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "binding/arguments.hpp"
#include "binding/convert.hpp"
#include "binding/python.hpp"
#include "binding/ref.hpp"
#include "platform/failure.hpp"

namespace kvd::py {

namespace detail {

// The value of a plain decimal literal such as "3", "10.0" or "0.1", or none. Only literals that
// convert exactly this way are read: an integer below 2^53 divided by a power of ten up to 10^22,
// both exact doubles, so the one rounded division gives the literal's nearest double.
constexpr std::optional<double> decimal_literal(std::string_view text, bool needs_point) {
  std::uint64_t digits = 0;
  int fraction_digits = 0;
  bool point = false;
  bool any = false;
  for (const char c : text) {
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9' || digits >= (std::uint64_t{1} << 53) / 10) return std::nullopt;
    digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
    any = true;
    if (point) ++fraction_digits;
  }
  if (!any || point != needs_point || fraction_digits > 22) return std::nullopt;
  double scale = 1.0;
  for (int k = 0; k < fraction_digits; ++k) scale *= 10.0;
  return static_cast<double>(digits) / scale;
}

constexpr bool spells_unsigned(std::string_view text, std::uint64_t value) {
  const auto parsed = decimal_literal(text, false);
  return parsed && *parsed == static_cast<double>(value);
}

}  // namespace detail

// The kinds of argument. Each names the value it converts to and converts an argument object
// (naming the parameter in a TypeError): ConvertedBy a converter of binding/convert.hpp, or one of
// a class's own. A kind whose parameters may have a default names the default's type and, for
// defaults that a signature line shows, says whether a text spells that default.

template <auto converter>
struct ConvertedBy {
  using Value = std::invoke_result_t<decltype(converter), PyObject*, std::string_view>;
  static Value convert(PyObject* object, std::string_view name) { return converter(object, name); }
};

struct Float : ConvertedBy<to_float> {
  using Default = double;
  static constexpr bool spells(std::string_view text, double value) {
    return detail::decimal_literal(text, true) == value;
  }
};

struct Unsigned : ConvertedBy<to_unsigned> {
  using Default = std::uint64_t;
  static constexpr bool spells(std::string_view text, std::uint64_t value) {
    return detail::spells_unsigned(text, value);
  }
};

// None, or an unsigned integer.
struct OptionalUnsigned : ConvertedBy<to_optional_unsigned> {
  using Default = std::optional<std::uint64_t>;
  static constexpr bool spells(std::string_view text, Default value) {
    return value ? detail::spells_unsigned(text, *value) : text == "None";
  }
};

struct Text : ConvertedBy<to_text> {
  using Default = std::string_view;
  static constexpr bool spells(std::string_view text, std::string_view value) {
    return text.size() == value.size() + 2 && text.front() == '"' && text.back() == '"' &&
           text.substr(1, value.size()) == value;
  }
};

struct UnsignedList : ConvertedBy<to_unsigned_list> {};
struct UnsignedLists : ConvertedBy<to_unsigned_lists> {};

template <class Kind>
concept KindWithDefault = requires { typename Kind::Default; };

template <class Kind>
struct DefaultOf {
  using type = std::monostate;
};
template <KindWithDefault Kind>
struct DefaultOf<Kind> {
  using type = typename Kind::Default;
};

template <class Kind>
struct Parameter {
  std::string_view name;
  std::optional<typename DefaultOf<Kind>::type> fallback;  // none: a required parameter

  // The argument's value, or the default when the argument is absent.
  typename Kind::Value read(PyObject* object) const {
    if constexpr (KindWithDefault<Kind>) {
      if (object == nullptr && fallback) return typename Kind::Value(*fallback);
    }
    if (object == nullptr) fail(std::format("argument '{}' was read but not given", name));
    return Kind::convert(object, name);
  }
};

// A required parameter, and one with a default.
template <class Kind>
consteval Parameter<Kind> param(std::string_view name) {
  return {name, std::nullopt};
}
template <KindWithDefault Kind>
consteval Parameter<Kind> param(std::string_view name, typename Kind::Default fallback) {
  return {name, fallback};
}

// Named so that a compiler error says what is wrong; never defined, since it is reached only
// when a declaration is evaluated at compile time and fails.
void declared_parameters_disagree_with_the_docstring_signature_line();
void required_parameters_must_come_before_those_with_defaults();
void more_parameters_than_the_binding_layer_matches();

// A function's qualified name ("run_vqe", "KorvelanGraph.from_adjacency"), its docstring (or
// null) and its parameters in order.
template <class... Kinds>
class Function {
 public:
  consteval Function(std::string_view name, const char* doc, Parameter<Kinds>... parameters)
      : name_(name), doc_(doc), parameters_(parameters...), names_{parameters.name...} {
    if (sizeof...(Kinds) > kMaxParameters) more_parameters_than_the_binding_layer_matches();
    const bool defaults[] = {false, parameters.fallback.has_value()...};
    for (std::size_t k = 1; k <= sizeof...(Kinds); ++k) {
      if (!defaults[k]) {
        if (required_ != k - 1) required_parameters_must_come_before_those_with_defaults();
        required_ = k;
      }
    }
    if (doc != nullptr && !signature_line_agrees(doc)) {
      declared_parameters_disagree_with_the_docstring_signature_line();
    }
  }

  constexpr Signature signature() const { return {name_, names_, required_}; }
  // The name without its class; the qualified name is a whole literal, so this ends it as well.
  constexpr const char* method_name() const { return name_.data() + (name_.rfind('.') + 1); }
  constexpr const char* doc() const { return doc_; }

  // Whether `doc` begins with this function's signature line: "name(a, b=2, c=\"x\")", then
  // "\n--\n\n"; the method's name, each parameter's name in order, and a default spelled for
  // exactly the parameters that have one, each of which the parameter's kind reads as its value.
  constexpr bool signature_line_agrees(std::string_view doc) const {
    const std::size_t end = doc.find(")\n--\n\n");
    const std::string_view method = name_.substr(name_.rfind('.') + 1);
    if (end == std::string_view::npos || doc.substr(0, end).contains('\n') ||
        !doc.starts_with(method) || doc.substr(method.size(), 1) != "(") {
      return false;
    }
    std::string_view rest = doc.substr(method.size() + 1, end - method.size() - 1);
    std::array<std::string_view, sizeof...(Kinds)> items{};
    for (std::size_t k = 0; k < items.size(); ++k) {
      const std::size_t comma = rest.find(", ");
      items[k] = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
      if (comma == std::string_view::npos && k + 1 < items.size()) return false;
    }
    if (!rest.empty()) return false;
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (item_agrees(items[I], std::get<I>(parameters_)) && ...);
    }(std::index_sequence_for<Kinds...>{});
  }

  // Converts the matched arguments in parameter order, then calls `impl` with their values.
  template <class Impl>
  Ref call(Impl impl, const Arguments& arguments) const {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      // The elements of a braced list are evaluated in order, so the conversions run left to
      // right and the first failure leaves the later arguments unconverted.
      std::tuple<typename Kinds::Value...> values{std::get<I>(parameters_).read(arguments[I])...};
      return std::apply(impl, std::move(values));
    }(std::index_sequence_for<Kinds...>{});
  }

 private:
  template <class Kind>
  static constexpr bool item_agrees(std::string_view item, const Parameter<Kind>& parameter) {
    const std::size_t equals = item.find('=');
    if (item.substr(0, equals) != parameter.name) return false;
    if (equals == std::string_view::npos) return !parameter.fallback;
    if constexpr (requires { Kind::spells(item, *parameter.fallback); }) {
      return parameter.fallback && Kind::spells(item.substr(equals + 1), *parameter.fallback);
    } else {
      return false;
    }
  }

  std::string_view name_;
  const char* doc_;
  std::tuple<Parameter<Kinds>...> parameters_;
  std::array<std::string_view, sizeof...(Kinds)> names_;
  std::size_t required_ = 0;
};

}  // namespace kvd::py
