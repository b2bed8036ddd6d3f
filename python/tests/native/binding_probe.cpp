// _kvd_binding_probe: a test-only module over the same binding layer, so the tests can reach
// every converter, the matching texts, the result builders and the guard directly. It is built
// with the tests and never installed.
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/entry.hpp"
#include "binding/error.hpp"
#include "binding/result.hpp"
#include "lib/graph_class.hpp"
#include "platform/failure.hpp"

namespace kvd::py {
namespace {

// Three required parameters and two optional ones; returns the matched objects, absent ones as
// the str "<absent>".
constexpr std::string_view kMatchParams[] = {"a", "b", "c", "d", "e"};
constexpr Signature kMatchSignature{"match_probe()", kMatchParams, 3};

Ref match_probe(const Arguments& args) {
  Ref list = make_list(std::size(kMatchParams));
  for (std::size_t k = 0; k < std::size(kMatchParams); ++k) {
    set_list_item(list, k, args.has(k) ? Ref::borrow(args[k]) : make_str("<absent>"));
  }
  return list;
}

// convert(kind, value): the converted value of `value` by the converter `kind`, back in Python
// form. Both are converted in order, so the kind's own errors name "kind".
constexpr std::string_view kConvertParams[] = {"kind", "value"};
constexpr Signature kConvertSignature{"convert()", kConvertParams, 2};

Ref convert(const Arguments& args) {
  const std::string kind = args.text_arg(0);
  if (kind == "float") return to_python(args.float_arg(1));
  if (kind == "unsigned") return to_python(args.unsigned_arg(1));
  if (kind == "optional_unsigned") {
    const auto value = args.optional_unsigned_arg(1);
    return value ? to_python(*value) : Ref::borrow(Py_None);
  }
  if (kind == "text") return to_python(args.text_arg(1));
  if (kind == "unsigned_list") return to_python(args.unsigned_list_arg(1));
  if (kind == "unsigned_lists") return to_python(args.unsigned_lists_arg(1));
  if (kind == "graph") {
    const KorvelanGraph& graph = args.graph_arg(1);
    // The very graph inside the object, not a copy.
    return make_bool(&graph == &graph_of(args[1]));
  }
  raise_value_error("unknown kind: " + kind);
}

// Defaults apply only to absent arguments.
constexpr std::string_view kDefaultsParams[] = {"x", "n", "seed", "name"};
constexpr Signature kDefaultsSignature{"defaults()", kDefaultsParams, 0};

Ref defaults(const Arguments& args) {
  Dict result;
  result.set("x", args.float_arg(0, 10.0));
  result.set("n", args.unsigned_arg(1, 3));
  const auto seed = args.optional_unsigned_arg(2);
  result.set("seed", seed ? to_python(*seed) : Ref::borrow(Py_None));
  result.set("name", args.text_arg(3, "hardware_efficient"));
  return result.release();
}

// fail_as(kind, text): leaves the body with each kind of exception the guard handles.
constexpr std::string_view kFailParams[] = {"kind", "text"};
constexpr Signature kFailSignature{"fail_as()", kFailParams, 2};

Ref fail_as(const Arguments& args) {
  const std::string kind = args.text_arg(0);
  std::string text = args.text_arg(1);
  if (kind == "internal") fail(std::move(text));
  if (kind == "value") raise_value_error(std::move(text));
  if (kind == "runtime") raise_runtime_error(std::move(text));
  if (kind == "bad_alloc") throw std::bad_alloc();
  if (kind == "std") throw std::runtime_error(text);
  if (kind == "other") throw 42;
  if (kind == "python_error_unset") throw PythonError{};
  raise_value_error("unknown kind: " + kind);
}

constexpr Signature kNoParamsSignature{"results()", {}, 0};

Ref results(const Arguments&) {
  Dict meta;
  meta.set("partition_sizes", std::pair<std::uint64_t, std::uint64_t>{6, 7});
  meta.set("converged", true);
  Dict result;
  result.set("nan", std::numeric_limits<double>::quiet_NaN());
  result.set("inf", -std::numeric_limits<double>::infinity());
  result.set("big", std::uint64_t{18446744073709551615ULL});
  result.set("flags", std::vector<bool>{true, false, true});
  result.set("rows", std::vector<std::vector<double>>{{0.5, 1.0}, {}, {2.0}});
  result.set("text", std::string("caf\xc3\xa9"));
  result.set("meta", meta.release());
  return result.release();
}

Ref failure_type(const Arguments&) {
  PyObject* type = internal_failure_type();
  if (type == nullptr) throw PythonError{};
  return Ref::borrow(type);
}

Ref graph_class(const Arguments&) {
  return Ref::borrow(reinterpret_cast<PyObject*>(graph_type()));
}

PyMethodDef g_functions[] = {
    function_def<kMatchSignature, match_probe>("match_probe", nullptr),
    function_def<kConvertSignature, convert>("convert", nullptr),
    function_def<kDefaultsSignature, defaults>("defaults", nullptr),
    function_def<kFailSignature, fail_as>("fail_as", nullptr),
    function_def<kNoParamsSignature, results>("results", nullptr),
    function_def<kNoParamsSignature, failure_type>("failure_type", nullptr),
    function_def<kNoParamsSignature, graph_class>("graph_class", nullptr),
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT, "_kvd_binding_probe", nullptr, -1, g_functions,
    nullptr,               nullptr,              nullptr, nullptr,
};

}  // namespace
}  // namespace kvd::py

PyMODINIT_FUNC PyInit__kvd_binding_probe() { return PyModule_Create(&kvd::py::g_definition); }
