"""Fuzzing the module's boundary: arbitrary Python objects for every parameter of every function
and of KorvelanGraph, positionally and by keyword.

A model of the binding rules (argument matching, the conversion of each parameter kind, each
function's own checks and size bounds) predicts every call's outcome: either a result, whose shape
and invariants are then checked, or one exception, whose type must match exactly and whose text
must match where the text is fixed. The draws of t_max, dt, depth and max_iters are bounded so that
no accepted call is long; refused ones may use any value."""

import ctypes
import math
import operator

import pytest
from hypothesis import HealthCheck, assume, given, settings
from hypothesis import strategies as st

import _korvelan_kvd_internal as m
from quiet import quiet_stdout

FUZZ = settings(max_examples=500, deadline=None, derandomize=True, database=None,
                suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much])

GRAPHS = (m.KorvelanGraph(), m.KorvelanGraph())
U64 = 2**64
STR_TO_LIST = "a str cannot be converted to a list of integers"


def _internal_failure_type():
    try:
        m.quantum_walk_connectivity(GRAPHS[0], [13], 0.2, 0.1)
    except BaseException as e:  # noqa: B036 - the type derives from BaseException
        return type(e)
    raise AssertionError("connectivity accepted node 13")


InternalFailure = _internal_failure_type()

_sequence_check = ctypes.pythonapi.PySequence_Check
_sequence_check.argtypes = [ctypes.py_object]
_sequence_check.restype = ctypes.c_int


# ---- objects with their own behaviour ----

class Boom(Exception):
    """The error that the test's own objects raise; it must reach the caller unchanged."""


class FloatLike:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value

    def __repr__(self):
        return f"FloatLike({self.value!r})"


class IndexLike:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return f"IndexLike({self.value!r})"


class Raising:
    """Conversions that raise: `kind` is Boom (passed on) or TypeError (wrapped, with its
    cause kept)."""

    def __init__(self, kind):
        self.kind = kind

    def _raise(self):
        if self.kind is TypeError:
            raise TypeError("conversion refused") from KeyError("why")
        raise Boom("conversion refused")

    def __float__(self):
        self._raise()

    def __index__(self):
        self._raise()

    def __repr__(self):
        return f"Raising({self.kind.__name__})"


class BrokenSequence:
    """A sequence whose length fails (only a hint, so ignored) and whose iterator raises
    `kind` after `good` items."""

    def __init__(self, good, kind):
        self.good, self.kind = good, kind

    def __len__(self):
        raise Boom("no length")

    def __getitem__(self, i):
        return i

    def __iter__(self):
        yield from range(self.good)
        raise self.kind("iteration stopped")

    def __repr__(self):
        return f"BrokenSequence({self.good}, {self.kind.__name__})"


class Text(str):
    def lower(self):
        return "korvelan"


class Number(int):
    def __index__(self):
        raise Boom("never called for an int subclass")


SURROGATES = ["\ud800", "ab\udfffcd", "korvelan\udc80"]

junk = st.recursive(
    st.one_of(
        st.none(), st.booleans(), st.integers(), st.floats(), st.binary(max_size=8),
        st.text(max_size=6), st.sampled_from(SURROGATES), st.just(object()),
        st.builds(Raising, st.sampled_from([Boom, TypeError])),
        st.builds(FloatLike, st.floats()), st.builds(IndexLike, st.integers()),
        st.builds(FloatLike, st.sampled_from([1, "1.0", None])),
        st.builds(IndexLike, st.sampled_from([1.0, "1", None])),
        st.sampled_from([range(10**5), tuple(range(20)), b"\x00\x0c", bytearray(b"\x01"),
                         {1, 2}, frozenset(), {"a": 1}, {0: 0}, iter([1]), Text("x"), Number(3),
                         BrokenSequence(2, Boom), BrokenSequence(0, TypeError), 1j, ...]),
    ),
    lambda inner: st.one_of(st.lists(inner, max_size=4), st.tuples(inner, inner),
                            st.dictionaries(st.integers(0, 3), inner, max_size=2)),
    max_leaves=6,
)

graph_arg = st.sampled_from(GRAPHS)

node = st.one_of(st.integers(0, 12), st.integers(0, 12).map(IndexLike), st.just(True),
                 st.sampled_from([13, 99, U64 - 1, U64, -1, 2.0, "1", None, [0]]))
sources_arg = st.one_of(
    st.lists(st.integers(0, 12), max_size=6),
    st.lists(node, max_size=5),
    st.lists(st.integers(0, 12), max_size=5).map(tuple),
    st.sampled_from([range(13), range(0), range(10**5), b"\x00\x05", b"\x0d", "012",
                     BrokenSequence(3, Boom), BrokenSequence(1, TypeError), [[0]], {0}]),
)

special_floats = st.sampled_from([math.nan, math.inf, -math.inf, 0.0, -0.0, 5e-324, 1e300,
                                  -1e300])
t_max_value = st.one_of(special_floats, st.floats(-2, 2), st.floats(0.1, 2), st.floats(0.1, 2))
dt_value = st.one_of(special_floats, st.floats(-2, -0.02), st.floats(0.02, 2), st.floats(0.02, 2),
                     st.floats(0.02, 0.3))


def float_arg(values):
    return st.one_of(
        values, values, values, values, values.map(FloatLike), st.integers(-3, 3),
        st.sampled_from([10**400, -(10**400), True, IndexLike(1), IndexLike(2**70), Number(2)]),
    )


unsigned_values = st.one_of(st.integers(0, U64 - 1), st.sampled_from([U64, -1, -(2**70)]))
samples_arg = st.one_of(unsigned_values, unsigned_values.map(IndexLike))
small = st.integers(0, 3)
huge = st.sampled_from([2**31, 2**32, 2**40, 10**6, 2**62, 2**63, U64 - 1])
count_values = st.one_of(small, small, small, small, huge, st.sampled_from([U64, -1, -(2**80)]))
count_arg = st.one_of(count_values, count_values, count_values.map(IndexLike), st.just(True))
seed_arg = st.one_of(st.none(), unsigned_values, unsigned_values.map(IndexLike))
ansatz_arg = st.one_of(
    st.sampled_from(["hardware_efficient", "efficient_su2", "korvelan", "HARDWARE_EFFICIENT",
                     "Efficient_SU2", "\u212aorvelan", "korvelan ", "hardware-efficient", "",
                     "İ", Text("whatever")]),
    st.sampled_from(SURROGATES), st.text(max_size=4),
)
adjacency_arg = st.one_of(
    st.lists(st.lists(st.integers(0, 20), max_size=3), min_size=13, max_size=13),
    st.lists(st.lists(st.integers(0, 20), max_size=2), min_size=11, max_size=15),
    st.lists(st.one_of(st.lists(node, max_size=2), junk), min_size=13, max_size=13),
    st.sampled_from([[[]] * 13, (((),) * 13), [range(3)] * 13, ["ab"] * 13, [5] * 13,
                     [[-1]] * 12, [b""] * 13, [range(10**4)] * 13,
                     [BrokenSequence(2, Boom)] * 13, [[0, "1"]] * 13]),
)


# ---- the model ----

class Refused(Exception):
    """What a call is predicted to raise: `expected` is an exception instance; its text is checked
    unless `text` is False."""

    def __init__(self, expected, text=True):
        super().__init__(expected)
        self.expected, self.text = expected, text


def wrapped(name, error):
    """The error that reaches the caller when converting argument `name` fails with `error`."""
    if type(error) is TypeError:
        outer = TypeError(f"argument '{name}': {error}")
        outer.__cause__ = error.__cause__
        return Refused(outer)
    return Refused(error, text=not isinstance(error, (OverflowError, UnicodeEncodeError)))


def cast_error(obj, target):
    return TypeError(f"'{type(obj).__qualname__}' object cannot be cast as '{target}'")


def as_unsigned(obj):
    value = int(obj) if isinstance(obj, int) else operator.index(obj)
    if not 0 <= value < U64:
        raise OverflowError("out of range for an unsigned 64-bit integer")
    return value


def as_float(obj):
    math.isnan(obj)  # the interpreter's own float conversion, with its own errors
    return float(obj)


def as_unsigned_list(obj, item=as_unsigned):
    if isinstance(obj, str):
        raise TypeError(STR_TO_LIST)
    if not _sequence_check(obj):
        raise cast_error(obj, "Sequence")
    return [item(x) for x in obj]


def as_text(obj):
    if not isinstance(obj, str):
        raise cast_error(obj, "str")
    obj.encode("utf-8")
    return obj


def as_graph(obj):
    if not isinstance(obj, m.KorvelanGraph):
        raise cast_error(obj, "KorvelanGraph")
    return obj


KINDS = {
    "graph": as_graph, "float": as_float, "unsigned": as_unsigned, "text": as_text,
    "list": as_unsigned_list, "lists": lambda obj: as_unsigned_list(obj, as_unsigned_list),
    "seed": lambda obj: None if obj is None else as_unsigned(obj),
}


def match(full_name, params, positional, keywords):
    """Argument matching: the filled parameters, or Refused with the matching error."""
    names = [p[0] for p in params]
    required = sum(1 for p in params if p[2] is REQUIRED)
    given_count = len(positional)
    if given_count > len(names):
        verb = "was" if given_count == 1 else "were"
        if required == len(names):
            text = f"{full_name} takes {len(names)} positional arguments but {given_count} {verb} given"
        else:
            text = (f"{full_name} takes from {required} to {len(names)} positional arguments "
                    f"but {given_count} {verb} given")
        raise Refused(TypeError(text))
    filled = dict(zip(names, positional))
    for key, value in keywords:
        if key not in names:
            raise Refused(TypeError(f"{full_name} got an unexpected keyword argument '{key}'"))
        if key in filled:
            raise Refused(TypeError(f"{full_name} got multiple values for argument '{key}'"))
        filled[key] = value
    missing = [n for n, _, default in params if default is REQUIRED and n not in filled]
    if missing:
        quoted = [f"'{n}'" for n in missing]
        if len(quoted) == 1:
            listed = quoted[0]
        elif len(quoted) == 2:
            listed = " and ".join(quoted)
        else:
            listed = ", ".join(quoted[:-1]) + ", and " + quoted[-1]
        word = "argument" if len(missing) == 1 else "arguments"
        raise Refused(TypeError(f"{full_name} missing {len(missing)} required positional {word}: "
                                f"{listed}"))
    return filled


def convert(params, filled):
    values = {}
    for name, kind, default in params:
        if name not in filled:
            values[name] = default
            continue
        try:
            values[name] = KINDS[kind](filled[name])
        except Refused:
            raise
        except Exception as error:  # noqa: BLE001 - every conversion error is a prediction
            raise wrapped(name, error) from None
    return values


def value_error(text):
    raise Refused(ValueError(text))


def step_count(t_max, dt):
    if dt == 0.0:
        q = math.nan if t_max == 0.0 or math.isnan(t_max) else math.copysign(math.inf, t_max)
        q = q * math.copysign(1.0, dt)
    else:
        q = t_max / dt
    if math.isnan(q) or q <= -1.0:
        return 0
    if q >= U64:
        return U64 - 1
    return max(math.ceil(q), 0)


def refuse_steps_beyond(steps, bound):
    if steps > bound:
        value_error(f"t_max / dt gives {steps} time steps; at most {bound} are supported")


def refuse_depth_beyond_memory(depth):
    size = (2 * depth + 1) * 2 * depth * 8
    if size > 2**30:
        value_error(f"depth {depth} needs {size} bytes; at most 1073741824 are supported")


REQUIRED = object()
ANSATZ_LAYER = {"hardware_efficient": 26, "efficient_su2": 39, "korvelan": 26}


# ---- the functions: parameters, checks beyond conversion, and the result's shape ----

def floats_of(values, count):
    assert type(values) is list and len(values) == count
    assert all(type(v) is float for v in values)


def walk_checks(v):
    sources, t_max, dt = v["source_nodes"], v["t_max"], v["dt"]
    if not sources:
        value_error("source_nodes cannot be empty")
    if t_max <= 0:
        value_error("t_max must be positive")
    if dt <= 0 or dt > t_max:
        value_error("dt must be positive and <= t_max")
    for s in sources:
        if s >= 13:
            value_error(f"Node index {s} out of bounds (graph has 13 nodes)")
    steps = step_count(t_max, dt)
    refuse_steps_beyond(steps, 10**6)
    return steps


def walk_result(result, v, steps):
    assert list(result) == ["times", "probabilities", "final_state"]
    times, rows = result["times"], result["probabilities"]
    floats_of(times, steps + 1)
    assert times == [0.0] + [min(k * v["dt"], v["t_max"]) for k in range(1, steps + 1)]
    assert len(rows) == steps + 1
    for row in rows:
        floats_of(row, 13)
        assert math.fsum(row) == pytest.approx(1.0, abs=1e-9)
    distinct = set(v["source_nodes"])
    assert rows[0] == pytest.approx([1 / len(distinct) if k in distinct else 0.0
                                     for k in range(13)], abs=1e-12)
    assert result["final_state"] == rows[-1] and result["final_state"] is not rows[-1]


def analysis_checks(v):
    steps = step_count(v["t_max"], v["dt"])
    refuse_steps_beyond(steps, 10**7)
    return steps


def centrality_result(result, v, steps):
    floats_of(result, 13)
    if steps == 0:
        assert all(math.isnan(x) for x in result)
    else:
        assert max(result) == 1.0 and min(result) == pytest.approx(1.0, abs=1e-9)


def anomaly_result(result, v, steps):
    floats_of(result, 13)
    assert all(math.isnan(x) for x in result) if steps == 0 else result == [0.0] * 13


def connectivity_checks(v):
    steps = analysis_checks(v)
    bad = [s for s in v["source_nodes"] if s >= 13]
    if bad:
        raise Refused(InternalFailure(str(bad[0])), text=False)
    return steps


def connectivity_result(result, v, steps):
    assert list(result) == ["mixing_time", "hitting_probabilities", "distribution_variance",
                            "effective_diameter"]
    floats_of(result["hitting_probabilities"], 13)
    for key in ("mixing_time", "distribution_variance", "effective_diameter"):
        assert type(result[key]) is float
    if steps == 0:
        assert result["hitting_probabilities"] == [0.0] * 13
        assert result["mixing_time"] == v["t_max"] or math.isnan(v["t_max"])
    else:
        assert math.fsum(result["hitting_probabilities"]) == pytest.approx(1.0, abs=1e-9)


def qaoa_checks(v):
    if v["depth"] == 0:
        value_error("depth must be positive")
    if v["max_iters"] == 0:
        value_error("max_iters must be positive")
    refuse_depth_beyond_memory(v["depth"])
    assume(v["depth"] <= 3)


def qaoa_result(result, v, _):
    assert list(result) == ["cut_value", "approximation_ratio", "meta"]
    meta = result["meta"]
    assert list(meta) == ["iterations", "mean_cost", "std_dev", "depth"]
    assert type(result["cut_value"]) is float and abs(result["cut_value"]) < 1e-9
    assert type(result["approximation_ratio"]) is float
    assert meta["depth"] == v["depth"] and 1 <= meta["iterations"] <= v["max_iters"]
    assert (meta["mean_cost"], meta["std_dev"]) == (6.0, 0.0)


def advanced_checks(v):
    refuse_depth_beyond_memory(v["depth"])
    assume(v["depth"] <= 3)


def advanced_result(result, v, _):
    assert list(result) == ["cut_value", "assignment", "approximation_ratio", "meta"]
    meta = result["meta"]
    assert list(meta) == ["iterations", "final_cost", "depth", "converged", "partition_sizes"]
    assignment = result["assignment"]
    assert len(assignment) == 13 and all(type(a) is bool for a in assignment)
    assert meta["partition_sizes"] == (13 - sum(assignment), sum(assignment))
    assert result["cut_value"] == -meta["final_cost"]
    assert meta["depth"] == v["depth"] and type(meta["converged"]) is bool
    assert meta["iterations"] <= max(v["max_iters"], 1)


def vqe_checks(v):
    depth, max_iters = v["depth"], v["max_iters"]
    if depth == 0:
        value_error("depth must be positive")
    if max_iters == 0:
        value_error("max_iters must be positive")
    kind = str.lower(v["ansatz_type"])
    if kind not in ANSATZ_LAYER:
        value_error("ansatz_type must be 'hardware_efficient', 'korvelan', or 'efficient_su2'")
    n = ANSATZ_LAYER[kind] * depth
    size = max_iters * (2 * n + 1) * (14 * n + 64)
    if size > 2**32:
        value_error(f"depth {depth} and max_iters {max_iters} could need {size} bytes for the "
                    "evaluation cache; at most 4294967296 are supported")
    assume(depth <= 3 and max_iters <= 3)


def vqe_result(result, v, _):
    assert list(result) == ["ground_state_energy", "classical_ground_energy", "error",
                            "iterations", "final_state"]
    assert result["classical_ground_energy"] == pytest.approx(-13.0, abs=1e-9)
    assert 1 <= result["iterations"] <= v["max_iters"]
    floats_of(result["final_state"], 13)
    assert math.fsum(result["final_state"]) == pytest.approx(1.0, abs=1e-9)


FLOATS = [("t_max", "float", 10.0), ("dt", "float", 0.1)]
SAMPLES = ("samples", "unsigned", 128)
FUNCTIONS = {
    "run_quantum_walk": (
        [("graph", "graph", REQUIRED), ("source_nodes", "list", REQUIRED), *FLOATS],
        walk_checks, walk_result),
    "quantum_walk_centrality": (
        [("graph", "graph", REQUIRED), *FLOATS, SAMPLES], analysis_checks, centrality_result),
    "quantum_walk_anomaly_score": (
        [("base_graph", "graph", REQUIRED), ("current_graph", "graph", REQUIRED), *FLOATS,
         SAMPLES], analysis_checks, anomaly_result),
    "quantum_walk_connectivity": (
        [("graph", "graph", REQUIRED), ("source_nodes", "list", REQUIRED), *FLOATS, SAMPLES],
        connectivity_checks, connectivity_result),
    "solve_maxcut_qaoa": (
        [("graph", "graph", REQUIRED), ("depth", "unsigned", 3), ("max_iters", "unsigned", 100)],
        qaoa_checks, qaoa_result),
    "solve_maxcut_qaoa_advanced": (
        [("graph", "graph", REQUIRED), ("depth", "unsigned", 3), ("max_iters", "unsigned", 100),
         ("seed", "seed", None)], advanced_checks, advanced_result),
    "run_vqe": (
        [("graph", "graph", REQUIRED), ("depth", "unsigned", 2), ("max_iters", "unsigned", 100),
         ("ansatz_type", "text", "hardware_efficient")], vqe_checks, vqe_result),
}
STRATEGIES = {
    "graph": graph_arg, "base_graph": graph_arg, "current_graph": graph_arg,
    "source_nodes": sources_arg, "t_max": float_arg(t_max_value), "dt": float_arg(dt_value),
    "samples": samples_arg, "depth": count_arg, "max_iters": count_arg, "seed": seed_arg,
    "ansatz_type": ansatz_arg, "adjacency": adjacency_arg,
}


@st.composite
def calls(draw, params):
    """Positional arguments and (name, value) keywords for a parameter list: each parameter
    given or left out, in about half of the calls one of them an arbitrary object, a prefix of
    the given ones positional, the rest as keywords in a drawn order; sometimes with an extra
    positional, an unknown or a repeated keyword."""
    names = [p[0] for p in params]
    present = [n for n, _, default in params
               if draw(st.sampled_from(range(20))) < (19 if default is REQUIRED else 14)]
    odd = draw(st.sampled_from(range(-len(names), len(names))))
    values = {n: draw(junk if odd >= 0 and n == names[odd] else STRATEGIES[n]) for n in present}
    prefix = 0
    while prefix < len(names) and names[prefix] in values:
        prefix += 1
    k = draw(st.integers(0, prefix))
    positional = [values[n] for n in names[:k]]
    keywords = draw(st.permutations([(n, values[n]) for n in names[k:] if n in values]))
    extra = draw(st.sampled_from(range(30)))
    if extra == 29:
        positional.append(draw(junk))
    elif extra == 28:
        keywords.insert(draw(st.integers(0, len(keywords))), ("bogus", 1))
    elif extra == 27 and k > 0:
        keywords.append((names[draw(st.integers(0, k - 1))], 0))
    return positional, keywords


def predict(full_name, params, checks, positional, keywords):
    filled = match(full_name, params, positional, keywords)
    values = convert(params, filled)
    return values, checks(values)


def check_call(function, full_name, params, checks, shape, positional, keywords):
    try:
        values, extra = predict(full_name, params, checks, positional, keywords)
        expected = None
    except Refused as refusal:
        expected = refusal
    try:
        with quiet_stdout():
            result = function(*positional, **dict(keywords))
    except BaseException as error:  # noqa: B036 - the internal failure derives from it
        if expected is None:
            raise AssertionError(f"unexpected {type(error).__name__}: {error}") from error
        assert type(error) is type(expected.expected), (error, expected.expected)
        if expected.text:
            assert str(error) == str(expected.expected)
        if isinstance(error, TypeError) and str(error).startswith("argument '"):
            cause = expected.expected.__cause__
            assert type(error.__cause__) is type(cause)
        if isinstance(error, OverflowError):
            assert not str(error).startswith("argument")
        if isinstance(error, InternalFailure):
            assert "13" in str(error)
        return
    if expected is not None:
        raise AssertionError(f"returned instead of raising {expected.expected!r}")
    shape(result, values, extra)


def function_test(name):
    params, checks, shape = FUNCTIONS[name]
    function = getattr(m, name)

    @FUZZ
    @given(calls(params))
    def test(call):
        check_call(function, f"{name}()", params, checks, shape, *call)

    test.__name__ = f"test_fuzz_{name}"
    return test


for _name in FUNCTIONS:
    globals()[f"test_fuzz_{_name}"] = function_test(_name)


# ---- the class ----

ADJACENCY = [("adjacency", "lists", REQUIRED)]


def adjacency_checks(v):
    if len(v["adjacency"]) != 13:
        value_error("Korvelan graph must have exactly 13 nodes")


def graph_result(result, _v, _extra):
    assert type(result) is m.KorvelanGraph and result not in GRAPHS
    assert (result.num_nodes(), result.num_edges()) == (13, 78)
    assert repr(result) == "KorvelanGraph(nodes=13, edges=78)"
    assert result.adjacency_list() == [[j for j in range(13) if j != i] for i in range(13)]


@FUZZ
@given(calls(ADJACENCY), st.booleans())
def test_fuzz_from_adjacency(call, on_instance):
    owner = GRAPHS[0] if on_instance else m.KorvelanGraph
    check_call(owner.from_adjacency, "KorvelanGraph.from_adjacency()", ADJACENCY,
               adjacency_checks, graph_result, *call)


@FUZZ
@given(st.one_of(st.just([]), st.lists(junk, max_size=3)),
       st.one_of(st.just([]), st.lists(st.tuples(st.sampled_from(["x", "adjacency", "graph"]),
                                                 junk), max_size=2, unique_by=lambda kv: kv[0])))
def test_fuzz_constructor_and_methods(positional, keywords):
    check_call(m.KorvelanGraph, "KorvelanGraph.__new__()", [], lambda v: None, graph_result,
               positional, keywords)
    graph = GRAPHS[1]
    for method in (graph.num_nodes, graph.num_edges, graph.adjacency_list):
        if positional or keywords:
            with pytest.raises(TypeError):
                method(*positional, **dict(keywords))
        else:
            assert method() in (13, 78, graph.adjacency_list())


# ---- values that the draws leave out because an accepted call with them would be long ----

def test_unbounded_max_iters_stops_at_the_first_test():
    for call in (m.solve_maxcut_qaoa, m.solve_maxcut_qaoa_advanced):
        with quiet_stdout():
            result = call(GRAPHS[0], 1, U64 - 1)
        assert result["meta"]["iterations"] == 1
