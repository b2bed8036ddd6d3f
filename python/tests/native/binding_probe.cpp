// _kvd_binding_probe: a test-only module over the same binding layer, so the tests can reach
// every converter, the matching texts, the result builders and the guard directly. It is built
// with the tests and never installed; its compile-time checks test the check of a declaration
// against a docstring's signature line.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/convert.hpp"
#include "binding/entry.hpp"
#include "binding/error.hpp"
#include "binding/result.hpp"
#include "lib/graph_class.hpp"
#include "platform/failure.hpp"

namespace kvd::py {
namespace {

// Any object, handed on as it is; absent: null.
struct AnyObject {
  using Value = PyObject*;
  using Default = std::nullptr_t;
  static PyObject* convert(PyObject* object, std::string_view) { return object; }
};

// Three required parameters and two optional ones; returns the matched objects, absent ones as
// the str "<absent>".
Ref match_probe(PyObject* a, PyObject* b, PyObject* c, PyObject* d, PyObject* e) {
  const std::array objects{a, b, c, d, e};
  Ref list = make_list(objects.size());
  for (std::size_t k = 0; k < objects.size(); ++k) {
    set_list_item(list, k, objects[k] != nullptr ? Ref::borrow(objects[k]) : make_str("<absent>"));
  }
  return list;
}

constexpr Function kMatchProbe{"match_probe",         nullptr,
                               param<AnyObject>("a"), param<AnyObject>("b"),
                               param<AnyObject>("c"), param<AnyObject>("d", nullptr),
                               param<AnyObject>("e", nullptr)};

// convert(kind, value): the converted value of `value` by the converter `kind`, back in Python
// form. `kind` is converted first, so its own errors name "kind".
Ref convert(const std::string& kind, PyObject* value) {
  constexpr std::string_view name = "value";
  if (kind == "float") return to_python(to_float(value, name));
  if (kind == "unsigned") return to_python(to_unsigned(value, name));
  if (kind == "optional_unsigned") {
    const auto converted = to_optional_unsigned(value, name);
    return converted ? to_python(*converted) : Ref::borrow(Py_None);
  }
  if (kind == "text") return to_python(to_text(value, name));
  if (kind == "unsigned_list") return to_python(to_unsigned_list(value, name));
  if (kind == "unsigned_lists") return to_python(to_unsigned_lists(value, name));
  if (kind == "graph") {
    const KorvelanGraph& graph = to_graph(value, name);
    // The very graph inside the object, not a copy.
    return make_bool(&graph == &graph_of(value));
  }
  raise_value_error("unknown kind: " + kind);
}

constexpr Function kConvert{"convert", nullptr, param<Text>("kind"), param<AnyObject>("value")};

// Defaults apply only to absent arguments.
Ref defaults(double x, std::uint64_t n, std::optional<std::uint64_t> seed,
             const std::string& name) {
  Dict result;
  result.set("x", x);
  result.set("n", n);
  result.set("seed", seed ? to_python(*seed) : Ref::borrow(Py_None));
  result.set("name", name);
  return result.release();
}

constexpr char kDefaultsDoc[] =
    "defaults(x=10.0, n=3, seed=None, name=\"hardware_efficient\")\n--\n\nThe defaults back.";
constexpr Function kDefaults{"defaults",
                             kDefaultsDoc,
                             param<Float>("x", 10.0),
                             param<Unsigned>("n", 3),
                             param<OptionalUnsigned>("seed", std::nullopt),
                             param<Text>("name", "hardware_efficient")};

// The declaration against signature lines that differ from it in one respect each.
constexpr struct {
  std::string_view doc;
  bool agrees;
} kSignatureLines[] = {
    {kDefaultsDoc, true},
    {"defaults(x=10.0, n=3, seed=None, name=\"hardware_efficient\")\n--\n\n", true},
    {"defaults(x=10.0, n=3, seed=None, name=\"hardware_efficient\")", false},
    {"defaults(x=10.0, n=3, seed=None, name=\"hardware_efficient\")\n\n", false},
    {"default(x=10.0, n=3, seed=None, name=\"hardware_efficient\")\n--\n\n", false},
    {"defaults(x=10.5, n=3, seed=None, name=\"hardware_efficient\")\n--\n\n", false},
    {"defaults(x=10, n=3, seed=None, name=\"hardware_efficient\")\n--\n\n", false},
    {"defaults(x=1e1, n=3, seed=None, name=\"hardware_efficient\")\n--\n\n", false},
    {"defaults(x=10.0, n=4, seed=None, name=\"hardware_efficient\")\n--\n\n", false},
    {"defaults(x=10.0, n=3.0, seed=None, name=\"hardware_efficient\")\n--\n\n", false},
    {"defaults(x=10.0, n=3, seed=0, name=\"hardware_efficient\")\n--\n\n", false},
    {"defaults(x=10.0, n=3, seed=None, name=\"korvelan\")\n--\n\n", false},
    {"defaults(x=10.0, n=3, seed=None, name='hardware_efficient')\n--\n\n", false},
    {"defaults(x=10.0, n=3, seed=None, name=hardware_efficient)\n--\n\n", false},
    {"defaults(x=10.0, n=3, seed=None, name)\n--\n\n", false},
    {"defaults(x=10.0, n=3, seed=None)\n--\n\n", false},
    {"defaults(x=10.0, n=3, seed=None, name=\"hardware_efficient\", y=1)\n--\n\n", false},
    {"defaults(n=3, x=10.0, seed=None, name=\"hardware_efficient\")\n--\n\n", false},
    {"defaults(x=10.0,n=3, seed=None, name=\"hardware_efficient\")\n--\n\n", false},
    {"defaults(x=10.0, n=3, seed=None,\nname=\"hardware_efficient\")\n--\n\n", false},
};
static_assert(std::ranges::all_of(kSignatureLines, [](const auto& line) {
  return kDefaults.signature_line_agrees(line.doc) == line.agrees;
}));

// Required parameters: a default written for one disagrees, as does a missing one.
constexpr Function kRequired{"pair", nullptr, param<Text>("kind"), param<Unsigned>("n", 0)};
static_assert(kRequired.signature_line_agrees("pair(kind, n=0)\n--\n\n"));
static_assert(!kRequired.signature_line_agrees("pair(kind=\"\", n=0)\n--\n\n"));
static_assert(!kRequired.signature_line_agrees("pair(kind, n)\n--\n\n"));
// A default that no double holds exactly is read as its nearest double; an optional integer's
// default may be a number.
constexpr Function kStep{"step", nullptr, param<Float>("dt", 0.1),
                         param<OptionalUnsigned>("seed", 7)};
static_assert(kStep.signature_line_agrees("step(dt=0.1, seed=7)\n--\n\n"));
static_assert(!kStep.signature_line_agrees("step(dt=0.2, seed=7)\n--\n\n"));
static_assert(!kStep.signature_line_agrees("step(dt=0.1, seed=None)\n--\n\n"));
// A method's line names it without its class.
constexpr Function kMethod{"Owner.method", nullptr, param<UnsignedList>("items")};
static_assert(kMethod.signature_line_agrees("method(items)\n--\n\n"));
static_assert(!kMethod.signature_line_agrees("Owner.method(items)\n--\n\n"));
static_assert(!kMethod.signature_line_agrees("method(items=None)\n--\n\n"));
static_assert(std::string_view(kMethod.method_name()) == "method");

// fail_as(kind, text): leaves the body with each kind of exception the guard handles.
Ref fail_as(const std::string& kind, std::string text) {
  if (kind == "internal") fail(std::move(text));
  if (kind == "value") raise_value_error(std::move(text));
  if (kind == "runtime") raise_runtime_error(std::move(text));
  if (kind == "bad_alloc") throw std::bad_alloc();
  if (kind == "std") throw std::runtime_error(text);
  if (kind == "other") throw 42;
  if (kind == "python_error_unset") throw PythonError{};
  raise_value_error("unknown kind: " + kind);
}

constexpr Function kFailAs{"fail_as", nullptr, param<Text>("kind"), param<Text>("text")};

Ref results() {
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

Ref failure_type() {
  PyObject* type = internal_failure_type();
  if (type == nullptr) throw PythonError{};
  return Ref::borrow(type);
}

Ref graph_class() {
  return Ref::borrow(reinterpret_cast<PyObject*>(graph_type()));
}

constexpr Function kResults{"results", nullptr};
constexpr Function kFailureType{"failure_type", nullptr};
constexpr Function kGraphClass{"graph_class", nullptr};

PyMethodDef g_functions[] = {
    method_def<kMatchProbe, match_probe>(),
    method_def<kConvert, convert>(),
    method_def<kDefaults, defaults>(),
    method_def<kFailAs, fail_as>(),
    method_def<kResults, results>(),
    method_def<kFailureType, failure_type>(),
    method_def<kGraphClass, graph_class>(),
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT, "_kvd_binding_probe", nullptr, -1, g_functions,
    nullptr,               nullptr,              nullptr, nullptr,
};

}  // namespace
}  // namespace kvd::py

PyMODINIT_FUNC PyInit__kvd_binding_probe() { return PyModule_Create(&kvd::py::g_definition); }
