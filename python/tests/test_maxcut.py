"""solve_maxcut_qaoa and solve_maxcut_qaoa_advanced."""

import inspect
import math
import re

import pytest

import _korvelan_kvd_internal as m

GRAPH = m.KorvelanGraph()
RULE = "═" * 55
SIMPLEX_LIMIT = 1 << 30


def simplex_bytes(depth):
    return (2 * depth + 1) * 2 * depth * 8


# The largest depth whose Nelder-Mead simplex fits the limit.
LARGEST_DEPTH = max(d for d in range(5000, 6000) if simplex_bytes(d) <= SIMPLEX_LIMIT)


def banner(depth, optimizer="NelderMead"):
    return [RULE, "  Quantum Approximate Optimization Algorithm (QAOA)", RULE,
            f"QAOA Depth (p):         {depth}",
            f"Number of Parameters:   {2 * depth}",
            f"Optimizer:              {optimizer}", RULE]


def split_run(out):
    """The banner and report lines of exactly one QAOA run."""
    lines = out.splitlines()
    assert len(lines) == 16, out
    return lines[:7], lines[7:]


def check_report(report, iterations, converged, evaluations):
    assert report[:3] == [RULE, "  QAOA Results", RULE]
    assert re.fullmatch(r"Optimal Cost:           -?\d+\.\d{10}", report[3])
    assert re.fullmatch(r"Approximation Ratio:    (-?\d+\.\d{6}|NaN|-?inf)", report[4])
    assert report[5:] == [f"Iterations:             {iterations}",
                          f"Converged:              {converged}",
                          f"Quantum Evaluations:    {evaluations}", RULE]


def test_docstrings_and_signatures():
    f = m.solve_maxcut_qaoa
    assert f.__text_signature__ == "(graph, depth=3, max_iters=100)"
    assert str(inspect.signature(f)) == "(graph, depth=3, max_iters=100)"
    assert f.__doc__ == (
        "Solve the MaxCut problem using QAOA\n\nArgs:\n"
        "    graph (KorvelanGraph): The graph for the MaxCut problem\n"
        "    depth (int): QAOA circuit depth (default: 3)\n"
        "    max_iters (int): Maximum optimization iterations (default: 100)\n\n"
        "Returns:\n    dict: Dictionary containing:\n"
        "        - 'cut_value': The best cut value found\n"
        "        - 'approximation_ratio': Quality of the solution\n"
        "        - 'meta': Additional metadata about the optimization\n\n"
        "Example:\n    >>> graph = KorvelanGraph()\n"
        "    >>> result = solve_maxcut_qaoa(graph, depth=3, max_iters=100)\n"
        "    >>> print(f\"Cut value: {result['cut_value']}\")")
    g = m.solve_maxcut_qaoa_advanced
    assert g.__text_signature__ == "(graph, depth=3, max_iters=100, seed=None)"
    assert g.__doc__ == (
        "Advanced MaxCut solver with full control\n\n"
        "Solves the MaxCut problem using QAOA with advanced options.\n\n"
        "# Arguments\n* `graph` - The graph to partition\n"
        "* `depth` - QAOA circuit depth (default: 3)\n"
        "* `max_iters` - Maximum optimization iterations (default: 100)\n"
        "* `seed` - Optional random seed for reproducibility\n\n"
        "# Returns\nDictionary with:\n  - 'cut_value': Number of edges cut\n"
        "  - 'assignment': Binary node assignment (list of bool)\n"
        "  - 'approximation_ratio': Quality metric\n"
        "  - 'meta': Metadata (iterations, partition sizes, etc.)")
    assert g.__module__ == "_korvelan_kvd_internal"


# --- solve_maxcut_qaoa -------------------------------------------------------------------------

@pytest.mark.parametrize("kwargs, error, text", [
    ({"depth": 0, "max_iters": 0}, ValueError, "depth must be positive"),
    ({"depth": 1, "max_iters": 0}, ValueError, "max_iters must be positive"),
    ({"depth": 0, "max_iters": "x"}, TypeError, "argument 'max_iters'"),
    ({"depth": 0, "max_iters": None}, TypeError, "argument 'max_iters'"),
    ({"depth": None}, TypeError, "argument 'depth'"),
    ({"depth": 1.0}, TypeError, "argument 'depth'"),
])
def test_qaoa_refusals_in_order(kwargs, error, text, capfd):
    with pytest.raises(error) as info:
        m.solve_maxcut_qaoa(GRAPH, **kwargs)
    assert type(info.value) is error
    if error is ValueError:
        assert str(info.value) == text
    else:
        assert str(info.value).startswith(text + ": ")
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("kwargs", [{"depth": -1}, {"depth": 2**64}, {"max_iters": -1},
                                    {"depth": 0, "max_iters": -1}])
def test_qaoa_overflow_is_the_interpreters(kwargs, capfd):
    with pytest.raises(OverflowError) as info:
        m.solve_maxcut_qaoa(GRAPH, **kwargs)
    assert "argument" not in str(info.value)
    assert capfd.readouterr().out == ""


def test_qaoa_graph_must_be_a_graph():
    with pytest.raises(TypeError, match=r"^argument 'graph': 'int' object cannot be cast as "
                                        r"'KorvelanGraph'$"):
        m.solve_maxcut_qaoa(1)
    with pytest.raises(TypeError) as info:
        m.solve_maxcut_qaoa()
    assert str(info.value) == "solve_maxcut_qaoa() missing 1 required positional argument: 'graph'"


def test_qaoa_defaults_on_the_standard_graph(capfd):
    result = m.solve_maxcut_qaoa(GRAPH)
    head, report = split_run(capfd.readouterr().out)
    assert head == banner(3)
    check_report(report, 1, "true", 1)
    assert list(result) == ["cut_value", "approximation_ratio", "meta"]
    assert list(result["meta"]) == ["iterations", "mean_cost", "std_dev", "depth"]
    meta = result["meta"]
    assert meta["iterations"] == 1 and type(meta["iterations"]) is int
    assert meta["mean_cost"] == 6.0 and meta["std_dev"] == 0.0
    assert math.copysign(1.0, meta["std_dev"]) == 1.0
    assert meta["depth"] == 3 and type(meta["depth"]) is int
    # Every energy is a rounding residue on the complete graph.
    assert type(result["cut_value"]) is float and abs(result["cut_value"]) < 1e-12
    assert type(result["approximation_ratio"]) is float
    # The cut value is the printed optimal cost with its sign flipped.
    printed_negative = report[3].split()[-1].startswith("-")
    assert (math.copysign(1.0, result["cut_value"]) < 0) != printed_negative


def test_qaoa_depth_one_runs_two_parameters(capfd):
    result = m.solve_maxcut_qaoa(GRAPH, 1, max_iters=5)
    head, report = split_run(capfd.readouterr().out)
    assert head == banner(1)
    assert result["meta"]["depth"] == 1
    assert 1 <= result["meta"]["iterations"] <= 5


def test_qaoa_keywords_in_any_order(capfd):
    result = m.solve_maxcut_qaoa(max_iters=3, depth=2, graph=GRAPH)
    head, _ = split_run(capfd.readouterr().out)
    assert head == banner(2)
    assert result["meta"]["depth"] == 2


# --- solve_maxcut_qaoa_advanced ----------------------------------------------------------------

def check_advanced(result, depth):
    assert list(result) == ["cut_value", "assignment", "approximation_ratio", "meta"]
    meta = result["meta"]
    assert list(meta) == ["iterations", "final_cost", "depth", "converged", "partition_sizes"]
    assignment = result["assignment"]
    assert type(assignment) is list and len(assignment) == 13
    assert all(type(flag) is bool for flag in assignment)
    sizes = meta["partition_sizes"]
    assert type(sizes) is tuple
    assert sizes == (assignment.count(False), assignment.count(True))
    # The six nodes drawn most often are marked.
    assert sizes == (7, 6)
    assert meta["depth"] == depth and type(meta["depth"]) is int
    assert type(meta["converged"]) is bool
    # An exact negation, signed zeros included.
    assert result["cut_value"] == -meta["final_cost"]
    assert math.copysign(1.0, result["cut_value"]) == -math.copysign(1.0, meta["final_cost"])


def test_advanced_defaults(capfd):
    result = m.solve_maxcut_qaoa_advanced(GRAPH)
    head, report = split_run(capfd.readouterr().out)
    assert head == banner(3)
    check_report(report, 1, "true", 1)
    check_advanced(result, 3)
    assert result["meta"]["iterations"] == 1 and result["meta"]["converged"] is True


def test_advanced_accepts_zero_depth_and_iterations(capfd):
    result = m.solve_maxcut_qaoa_advanced(GRAPH, depth=0, max_iters=0)
    head, report = split_run(capfd.readouterr().out)
    assert head == banner(0)
    check_report(report, 0, "false", 0)
    check_advanced(result, 0)
    assert result["meta"]["iterations"] == 0


def test_advanced_depth_two(capfd):
    result = m.solve_maxcut_qaoa_advanced(GRAPH, 2, 50)
    head, _ = split_run(capfd.readouterr().out)
    assert head == banner(2)
    check_advanced(result, 2)
    assert result["meta"]["iterations"] <= 50


def test_advanced_seed_repeats_a_solve(capfd):
    first = m.solve_maxcut_qaoa_advanced(GRAPH, seed=12345)
    second = m.solve_maxcut_qaoa_advanced(GRAPH, 3, 100, 12345)
    out_seeded = capfd.readouterr().out
    # repr tells signed zeros apart and shows every bit of a float.
    assert repr(first) == repr(second)
    lines = out_seeded.splitlines()
    assert lines[:16] == lines[16:]
    other = m.solve_maxcut_qaoa_advanced(GRAPH, seed=2**64 - 1)
    assert repr(other) != repr(first)
    # Unseeded runs draw from the thread's generator and so differ.
    a = m.solve_maxcut_qaoa_advanced(GRAPH)
    b = m.solve_maxcut_qaoa_advanced(GRAPH, seed=None)
    assert a["approximation_ratio"] != b["approximation_ratio"]
    check_advanced(a, 3)
    check_advanced(b, 3)


@pytest.mark.parametrize("kwargs, error, text", [
    ({"seed": -1}, OverflowError, None),
    ({"seed": 2**64}, OverflowError, None),
    ({"seed": 1.5}, TypeError, "argument 'seed': "),
    ({"seed": "1"}, TypeError, "argument 'seed': "),
    ({"depth": "x", "max_iters": 1.5, "seed": 1.5}, TypeError, "argument 'depth': "),
    ({"max_iters": None, "seed": 1.5}, TypeError, "argument 'max_iters': "),
    ({"depth": -1, "seed": 1.5}, OverflowError, None),
])
def test_advanced_argument_errors(kwargs, error, text, capfd):
    with pytest.raises(error) as info:
        m.solve_maxcut_qaoa_advanced(GRAPH, **kwargs)
    assert type(info.value) is error
    if text is None:
        assert "argument" not in str(info.value)
    else:
        assert str(info.value).startswith(text)
    assert capfd.readouterr().out == ""


# --- refusal of depths too large for memory ----------------------------------------------------

def depth_text(depth):
    return (f"depth {depth} needs {simplex_bytes(depth)} bytes; "
            "at most 1073741824 are supported")


def test_largest_depth_is_at_the_limit():
    assert simplex_bytes(LARGEST_DEPTH) <= SIMPLEX_LIMIT < simplex_bytes(LARGEST_DEPTH + 1)


@pytest.mark.parametrize("function", [m.solve_maxcut_qaoa, m.solve_maxcut_qaoa_advanced])
@pytest.mark.parametrize("depth", [LARGEST_DEPTH + 1, 2**40, 2**63, 2**64 - 1])
def test_depth_beyond_memory_is_refused(function, depth, capfd):
    with pytest.raises(ValueError) as info:
        function(GRAPH, depth=depth, max_iters=1)
    assert str(info.value) == depth_text(depth)
    assert capfd.readouterr() == ("", "")


def test_depth_memory_check_follows_the_own_checks(capfd):
    with pytest.raises(ValueError, match="^max_iters must be positive$"):
        m.solve_maxcut_qaoa(GRAPH, depth=2**64 - 1, max_iters=0)
    with pytest.raises(ValueError, match="^depth 18446744073709551615 needs "):
        m.solve_maxcut_qaoa_advanced(GRAPH, depth=2**64 - 1, max_iters=0)
    # The advanced function converts the seed before refusing.
    with pytest.raises(TypeError, match="^argument 'seed': "):
        m.solve_maxcut_qaoa_advanced(GRAPH, depth=2**64 - 1, seed=1.5)
    assert capfd.readouterr().out == ""
