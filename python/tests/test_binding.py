"""The binding layer through its test-only module: matching, converters, results and the guard."""

import math
import os
import re
import subprocess
import sys

import pytest

probe = pytest.importorskip("_kvd_binding_probe")
InternalFailure = probe.failure_type()
Graph = probe.graph_class()


# --- argument matching -------------------------------------------------------------------------

@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, "match_probe() missing 3 required positional arguments: 'a', 'b', and 'c'"),
    ((1,), {}, "match_probe() missing 2 required positional arguments: 'b' and 'c'"),
    ((1, 2), {}, "match_probe() missing 1 required positional argument: 'c'"),
    ((1,), {"d": 4}, "match_probe() missing 2 required positional arguments: 'b' and 'c'"),
    ((1, 2, 3, 4, 5, 6), {}, "match_probe() takes from 3 to 5 positional arguments but 6 were given"),
    ((1, 2, 3, 4, 5, 6), {"zz": 1},
     "match_probe() takes from 3 to 5 positional arguments but 6 were given"),
    ((1,), {"a": 2}, "match_probe() got multiple values for argument 'a'"),
    ((1, 2, 3, 4), {"d": 2}, "match_probe() got multiple values for argument 'd'"),
    ((), {"foo": 1}, "match_probe() got an unexpected keyword argument 'foo'"),
    ((1, 2, 3), {"foo": 1, "a": 1}, "match_probe() got an unexpected keyword argument 'foo'"),
    ((1, 2, 3), {"a": 1, "foo": 1}, "match_probe() got multiple values for argument 'a'"),
    ((1, 2, 3, 4, 5), {"\udcff": 1},
     "match_probe() got an unexpected keyword argument '\udcff'"),
    ((1, 2, 3, 4, 5), {}, None),
    ((None,) * 5, {}, None),
    ((0,) * 5, {}, None),
])
def test_matching(args, kwargs, message):
    if message is None:
        assert probe.match_probe(*args, **kwargs) == list(args)
        return
    with pytest.raises(TypeError) as error:
        probe.match_probe(*args, **kwargs)
    assert type(error.value) is TypeError
    assert str(error.value) == message


def test_matching_by_keyword_in_any_order():
    assert probe.match_probe(c=3, e=5, a=1, b=2) == [1, 2, 3, "<absent>", 5]
    assert probe.match_probe(1, 2, 3, d=None) == [1, 2, 3, None, "<absent>"]


def test_only_optional_parameters():
    with pytest.raises(TypeError) as error:
        probe.defaults(1, 2, 3, 4, 5)
    assert str(error.value) == "defaults() takes from 0 to 4 positional arguments but 5 were given"


def test_defaults_apply_only_to_absent_arguments():
    assert probe.defaults() == {"x": 10.0, "n": 3, "seed": None, "name": "hardware_efficient"}
    assert probe.defaults(seed=None) == probe.defaults()
    assert probe.defaults(2, 5, 7, "k") == {"x": 2.0, "n": 5, "seed": 7, "name": "k"}
    for name in ["x", "n", "name"]:
        with pytest.raises(TypeError, match=f"^argument '{name}': "):
            probe.defaults(**{name: None})


def test_conversion_in_parameter_order_stops_at_the_first_failure():
    with pytest.raises(TypeError) as error:
        probe.defaults(None, None, -1, 3)
    assert str(error.value).startswith("argument 'x': ")
    with pytest.raises(TypeError) as error:
        probe.convert(3, object())
    assert str(error.value) == "argument 'kind': 'int' object cannot be cast as 'str'"


# --- converters ---------------------------------------------------------------------------------

class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Floaty:
    def __float__(self):
        return 2.25


class MyInt(int):
    pass


class MyStr(str):
    pass


class LyingSequence:
    """A sequence whose length is wrong or fails: only the iterator counts."""

    def __init__(self, items, length):
        self.items, self.length = items, length

    def __getitem__(self, i):
        return self.items[i]

    def __len__(self):
        if isinstance(self.length, BaseException):
            raise self.length
        return self.length

    def __iter__(self):
        return iter(self.items)


class FailingIterator:
    def __init__(self, error):
        self.error = error

    def __getitem__(self, i):
        raise IndexError

    def __len__(self):
        return 1

    def __iter__(self):
        yield 1
        raise self.error


@pytest.mark.parametrize("kind, value, expected", [
    ("float", 2.5, 2.5),
    ("float", 5, 5.0),
    ("float", True, 1.0),
    ("float", Floaty(), 2.25),
    ("float", Index(7), 7.0),
    ("float", float("inf"), math.inf),
    ("unsigned", 0, 0),
    ("unsigned", 2**64 - 1, 2**64 - 1),
    ("unsigned", True, 1),
    ("unsigned", False, 0),
    ("unsigned", MyInt(9), 9),
    ("unsigned", Index(4), 4),
    ("optional_unsigned", None, None),
    ("optional_unsigned", 5, 5),
    ("text", "abc", "abc"),
    ("text", "caf\u00e9 \u2603", "caf\u00e9 \u2603"),
    ("text", MyStr("sub"), "sub"),
    ("text", "", ""),
    ("unsigned_list", [1, 2], [1, 2]),
    ("unsigned_list", (3,), [3]),
    ("unsigned_list", range(3), [0, 1, 2]),
    ("unsigned_list", b"\x01\x02", [1, 2]),
    ("unsigned_list", [True, 2], [1, 2]),
    ("unsigned_list", [], []),
    ("unsigned_list", LyingSequence([4, 5, 6], 1), [4, 5, 6]),
    ("unsigned_list", LyingSequence([4, 5], 2**62), [4, 5]),
    ("unsigned_list", LyingSequence([4], ValueError("no length")), [4]),
    ("unsigned_lists", [[1], (2, 3), []], [[1], [2, 3], []]),
    ("unsigned_lists", ((),), [[]]),
])
def test_converts(kind, value, expected):
    result = probe.convert(kind, value)
    if isinstance(expected, float):
        assert type(result) is float
    assert result == expected


def test_float_nan_passes():
    assert math.isnan(probe.convert("float", float("nan")))


@pytest.mark.parametrize("kind, value, message", [
    ("float", None, None),
    ("float", "1.0", None),
    ("unsigned", 3.0, "argument 'value': 'float' object cannot be interpreted as an integer"),
    ("unsigned", "3", None),
    ("unsigned", None, None),
    ("optional_unsigned", 1.5, None),
    ("text", 3, "argument 'value': 'int' object cannot be cast as 'str'"),
    ("text", b"x", "argument 'value': 'bytes' object cannot be cast as 'str'"),
    ("text", None, "argument 'value': 'NoneType' object cannot be cast as 'str'"),
    ("unsigned_list", "12", "argument 'value': a str cannot be converted to a list of integers"),
    ("unsigned_list", MyStr("1"),
     "argument 'value': a str cannot be converted to a list of integers"),
    ("unsigned_list", 5, "argument 'value': 'int' object cannot be cast as 'Sequence'"),
    ("unsigned_list", None, "argument 'value': 'NoneType' object cannot be cast as 'Sequence'"),
    ("unsigned_list", {1: 2}, "argument 'value': 'dict' object cannot be cast as 'Sequence'"),
    ("unsigned_list", {1}, "argument 'value': 'set' object cannot be cast as 'Sequence'"),
    ("unsigned_list", (i for i in [1]),
     "argument 'value': 'generator' object cannot be cast as 'Sequence'"),
    ("unsigned_list", [1.5], "argument 'value': 'float' object cannot be interpreted as an integer"),
    ("unsigned_list", [Index(1), None], None),
    ("unsigned_lists", ["ab"], "argument 'value': a str cannot be converted to a list of integers"),
    ("unsigned_lists", [5], "argument 'value': 'int' object cannot be cast as 'Sequence'"),
    ("unsigned_lists", [[1], LyingSequence], None),
    ("graph", 1, "argument 'value': 'int' object cannot be cast as 'KorvelanGraph'"),
    ("graph", Graph, "argument 'value': 'type' object cannot be cast as 'KorvelanGraph'"),
])
def test_type_errors_are_wrapped_with_the_argument_name(kind, value, message):
    with pytest.raises(TypeError) as error:
        probe.convert(kind, value)
    assert type(error.value) is TypeError
    if message is None:
        assert str(error.value).startswith("argument 'value': ")
        assert str(error.value).count("argument 'value'") == 1
    else:
        assert str(error.value) == message
    assert error.value.__cause__ is None


@pytest.mark.parametrize("kind, value, error_type", [
    ("float", 10**400, OverflowError),
    ("unsigned", -1, OverflowError),
    ("unsigned", 2**64, OverflowError),
    ("unsigned", Index(-3), OverflowError),
    ("optional_unsigned", -1, OverflowError),
    ("text", "\ud800", UnicodeEncodeError),
    ("unsigned_list", [-1], OverflowError),
    ("unsigned_list", [1, 2**64], OverflowError),
    ("unsigned_lists", [[0], [-1]], OverflowError),
    ("unsigned_list", FailingIterator(RuntimeError("iterator broke")), RuntimeError),
])
def test_other_errors_pass_unchanged(kind, value, error_type):
    with pytest.raises(error_type) as error:
        probe.convert(kind, value)
    assert "argument" not in str(error.value)


class TypeErrorSubclass(TypeError):
    pass


def test_only_an_exact_type_error_is_wrapped():
    class Raises:
        def __init__(self, error):
            self.error = error

        def __index__(self):
            raise self.error

    with pytest.raises(TypeErrorSubclass) as error:
        probe.convert("unsigned", Raises(TypeErrorSubclass("own")))
    assert str(error.value) == "own"
    with pytest.raises(ValueError, match="^mine$"):
        probe.convert("unsigned", Raises(ValueError("mine")))


def test_wrapping_keeps_the_original_cause():
    cause = KeyError("k")

    class Raises:
        def __float__(self):
            raise TypeError("inner") from cause

    with pytest.raises(TypeError) as error:
        probe.convert("float", Raises())
    assert str(error.value) == "argument 'value': inner"
    assert error.value.__cause__ is cause


class RaisesFromCause:
    def __float__(self):
        raise TypeError("inner") from ValueError("cause")


@pytest.mark.parametrize("kind, value, error_type", [
    ("float", None, TypeError),
    ("float", RaisesFromCause(), TypeError),
    ("unsigned", 3.0, TypeError),
    ("text", 3, TypeError),
    ("unsigned_list", "12", TypeError),
    ("unsigned_lists", [5], TypeError),
    ("graph", 1, TypeError),
    ("unsigned", -1, OverflowError),
    ("text", "\ud800", UnicodeEncodeError),
])
def test_errors_keep_the_exception_being_handled_as_context(kind, value, error_type):
    handled = KeyError("handled")
    with pytest.raises(error_type) as error:
        try:
            raise handled
        except KeyError:
            probe.convert(kind, value)
    assert type(error.value) is error_type
    assert error.value.__context__ is handled


def test_an_error_from_the_iterator_is_wrapped_when_a_type_error():
    with pytest.raises(TypeError) as error:
        probe.convert("unsigned_list", FailingIterator(TypeError("bad item")))
    assert str(error.value) == "argument 'value': bad item"


def test_graph_argument_borrows_the_graph_in_place():
    assert probe.convert("graph", Graph()) is True


# --- results ------------------------------------------------------------------------------------

def test_result_builders():
    result = probe.results()
    assert list(result) == ["nan", "inf", "big", "flags", "rows", "text", "meta"]
    assert math.isnan(result["nan"])
    assert result["inf"] == -math.inf
    assert result["big"] == 18446744073709551615
    assert result["flags"] == [True, False, True]
    assert all(type(flag) is bool for flag in result["flags"])
    assert result["rows"] == [[0.5, 1.0], [], [2.0]]
    assert result["text"] == "caf\u00e9"
    assert list(result["meta"]) == ["partition_sizes", "converged"]
    assert result["meta"]["partition_sizes"] == (6, 7)
    assert result["meta"]["converged"] is True


# --- the guard and the internal-failure exception -------------------------------------------------

def test_internal_failure_type():
    assert InternalFailure.__name__ == "InternalFailure"
    assert InternalFailure.__module__ == "native_runtime"
    assert InternalFailure.__bases__ == (BaseException,)
    assert not issubclass(InternalFailure, Exception)
    assert "BaseException" in InternalFailure.__doc__
    assert "SystemExit" in InternalFailure.__doc__
    assert probe.failure_type() is InternalFailure


def test_internal_failure_becomes_the_exception_with_its_text(capfd):
    with pytest.raises(BaseException) as error:
        try:
            probe.fail_as("internal", "boom: \"text\"")
        except Exception:  # must not catch it
            pytest.fail("an except clause for Exception caught the internal failure")
    assert type(error.value) is InternalFailure
    assert str(error.value) == "boom: \"text\""
    assert error.value.args == ("boom: \"text\"",)
    err = capfd.readouterr().err
    assert "failed at" in err and "boom: \"text\"" in err


@pytest.mark.parametrize("kind, text, error_type, message", [
    ("value", "bad value", ValueError, "bad value"),
    ("runtime", "bad state", RuntimeError, "bad state"),
    ("bad_alloc", "", MemoryError, ""),
    ("std", "oops", InternalFailure, "oops"),
    ("std", "", InternalFailure, "internal failure"),
    ("other", "", InternalFailure, "internal failure"),
    ("python_error_unset", "", InternalFailure, "a Python error was signalled but none is set"),
])
def test_guard_maps_exceptions(kind, text, error_type, message, capfd):
    with pytest.raises(error_type) as error:
        probe.fail_as(kind, text)
    assert type(error.value) is error_type
    assert str(error.value) == message
    if error_type is InternalFailure:
        assert message in capfd.readouterr().err


def test_internal_failure_raised_by_python_code_resumes_as_a_new_failure(capfd):
    original = InternalFailure("raised in Python")

    class Raises:
        def __index__(self):
            raise original

    with pytest.raises(InternalFailure) as error:
        probe.convert("unsigned", Raises())
    assert str(error.value) == "raised in Python"
    assert error.value is not original
    err = capfd.readouterr().err
    lines = err.splitlines()
    assert "resuming an internal failure" in lines[0]
    assert "stack trace follows" in lines[1]
    assert "Traceback" in err and "__index__" in err
    assert "failed at" in err


class UnreadableFailure(InternalFailure):
    def __str__(self):
        raise ValueError("no text")


@pytest.mark.parametrize("raised, text", [
    (lambda: InternalFailure(), "internal failure"),
    (lambda: InternalFailure(""), "internal failure"),
    (lambda: UnreadableFailure("hidden"), "internal failure"),
    (lambda: InternalFailure("own text"), "own text"),
])
def test_a_resumed_failure_without_a_text_gets_the_generic_text(raised, text, capfd):
    class Raises:
        def __index__(self):
            raise raised()

    with pytest.raises(InternalFailure) as error:
        probe.convert("unsigned", Raises())
    assert str(error.value) == text
    lines = capfd.readouterr().err.splitlines()
    notice = next(k for k, line in enumerate(lines) if line.startswith("thread 'main' failed at "))
    assert lines[notice + 1] == text


FAIL_TWICE = """
import _kvd_binding_probe as probe
for _ in range(2):
    try:
        probe.fail_as("internal", "boom")
    except probe.failure_type():
        pass
"""
BACKTRACE_HINT = "note: set KORVELAN_BACKTRACE=1 to print a backtrace\n"


# The hint closes the process's first notice only; a notice that shows a backtrace needs none.
@pytest.mark.parametrize("backtrace, traced", [(None, False), ("", False), ("0", False),
                                               ("1", True)])
def test_the_first_notice_hints_at_the_backtrace_unless_it_shows_one(backtrace, traced):
    env = {name: value for name, value in os.environ.items() if name != "KORVELAN_BACKTRACE"}
    if backtrace is not None:
        env["KORVELAN_BACKTRACE"] = backtrace
    err = subprocess.run([sys.executable, "-c", FAIL_TWICE], env=env, capture_output=True,
                         text=True, check=True).stderr
    notices = err.split("thread 'main' failed at ")[1:]
    assert len(notices) == 2
    for notice in notices:
        assert notice.splitlines()[1] == "boom"
        assert bool(re.search(r"^ *0# ", notice, re.MULTILINE)) == traced
    assert notices[0].endswith(BACKTRACE_HINT) != traced
    assert BACKTRACE_HINT not in notices[1]
