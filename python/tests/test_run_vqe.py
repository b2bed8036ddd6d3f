"""run_vqe."""

import contextlib
import inspect
import io
import math
import re

import pytest

import _korvelan_kvd_internal as m

GRAPH = m.KorvelanGraph()
RULE = "═" * 55
ANSATZ_TEXT = "ansatz_type must be 'hardware_efficient', 'korvelan', or 'efficient_su2'"
CACHE_LIMIT = 1 << 32
PER_LAYER = {"hardware_efficient": 26, "efficient_su2": 39, "korvelan": 26}
PRINTED = {"hardware_efficient": "HardwareEfficient", "efficient_su2": "EfficientSU2",
           "korvelan": "Korvelan"}


def cache_bytes(kind, depth, max_iters):
    n = PER_LAYER[kind] * depth
    return max_iters * (2 * n + 1) * (14 * n + 64)


def cache_text(kind, depth, max_iters):
    return (f"depth {depth} and max_iters {max_iters} could need "
            f"{cache_bytes(kind, depth, max_iters)} bytes for the evaluation cache; "
            "at most 4294967296 are supported")


def split_run(out):
    """The 10 banner and 11 report lines of one single-start run, and nothing else."""
    lines = out.splitlines()
    assert len(lines) == 21, out
    return lines[:10], lines[10:]


def check_banner(head, kind, depth):
    assert head[:3] == [RULE, "  Variational Quantum Eigensolver (VQE)", RULE]
    assert re.fullmatch(r"Classical Ground State Energy: -13\.0000000000", head[3])
    assert head[4:] == ["Initial State: UniformSuperposition",
                        f"Ansatz Type: {PRINTED[kind]}",
                        f"Ansatz Depth: {depth}",
                        f"Number of Parameters: {PER_LAYER[kind] * depth}",
                        "Optimizer: Adam", RULE]


def check_report(report, result):
    assert report[:3] == [RULE, "  VQE Results", RULE]
    assert report[3].startswith("VQE Ground Energy:      ")
    assert report[4] == "Classical Ground:       -13.0000000000"
    assert report[5].startswith("Approximation Error:    ")
    assert report[6].startswith("Relative Error:         ") and report[6].endswith("%")
    assert report[7] == f"Iterations:             {result['iterations']}"
    assert re.fullmatch(r"Converged:              (true|false)", report[8])
    assert re.fullmatch(r"Quantum Evaluations:    \d+", report[9])
    assert report[10] == RULE


def check_result(result, max_iters):
    assert list(result) == ["ground_state_energy", "classical_ground_energy", "error",
                            "iterations", "final_state"]
    assert abs(result["classical_ground_energy"] + 13.0) < 1e-9
    assert result["error"] == abs(result["ground_state_energy"]
                                  - result["classical_ground_energy"])
    assert result["ground_state_energy"] >= result["classical_ground_energy"] - 1e-9
    assert type(result["iterations"]) is int and 1 <= result["iterations"] <= max_iters
    state = result["final_state"]
    assert type(state) is list and len(state) == 13
    assert all(type(p) is float and p >= 0.0 for p in state)
    assert abs(math.fsum(state) - 1.0) < 1e-9


def test_docstring_and_signature():
    f = m.run_vqe
    sig = '(graph, depth=2, max_iters=100, ansatz_type="hardware_efficient")'
    assert f.__text_signature__ == sig
    assert str(inspect.signature(f)) == sig.replace('"', "'")
    assert f.__doc__ == (
        "Run VQE (Variational Quantum Eigensolver) to find the ground state energy\n\n"
        "Args:\n    graph (KorvelanGraph): The graph to create the Hamiltonian from\n"
        "    depth (int): Ansatz circuit depth (default: 2)\n"
        "    max_iters (int): Maximum optimization iterations (default: 100)\n"
        "    ansatz_type (str): Type of ansatz - \"hardware_efficient\", \"korvelan\", or "
        "\"efficient_su2\" (default: \"hardware_efficient\")\n\n"
        "Returns:\n    dict: Dictionary containing:\n"
        "        - 'ground_state_energy': The computed ground state energy\n"
        "        - 'classical_ground_energy': Exact ground state energy for comparison\n"
        "        - 'error': Absolute error from exact result\n"
        "        - 'iterations': Number of optimization iterations\n"
        "        - 'final_state': The final quantum state probabilities\n\n"
        "Example:\n    >>> graph = KorvelanGraph()\n"
        "    >>> result = run_vqe(graph, depth=2, max_iters=100)\n"
        "    >>> print(f\"Ground state energy: {result['ground_state_energy']:.6f}\")")


def test_default_run_prints_at_fd_1_past_a_redirected_stdout(capfd):
    redirected = io.StringIO()
    with contextlib.redirect_stdout(redirected):
        result = m.run_vqe(GRAPH)
    assert redirected.getvalue() == ""
    head, report = split_run(capfd.readouterr().out)
    check_banner(head, "hardware_efficient", 2)
    check_report(report, result)
    check_result(result, 100)


def test_keywords_graph_and_ansatz_only_use_the_defaults(capfd):
    result = m.run_vqe(ansatz_type="korvelan", graph=GRAPH)
    head, report = split_run(capfd.readouterr().out)
    check_banner(head, "korvelan", 2)
    check_report(report, result)
    check_result(result, 100)


@pytest.mark.parametrize("name, kind", [
    ("hardware_efficient", "hardware_efficient"),
    ("efficient_su2", "efficient_su2"),
    ("korvelan", "korvelan"),
    ("HARDWARE_EFFICIENT", "hardware_efficient"),
    ("Efficient_SU2", "efficient_su2"),
    ("KorVeLan", "korvelan"),
    # The Kelvin sign lowers to an ASCII k only under the full Unicode mapping.
    ("\u212aorvelan", "korvelan"),
])
def test_ansatz_names_accepted(name, kind, capfd):
    result = m.run_vqe(GRAPH, depth=1, max_iters=2, ansatz_type=name)
    head, report = split_run(capfd.readouterr().out)
    check_banner(head, kind, 1)
    check_report(report, result)
    check_result(result, 2)


def test_parameter_counts_at_depth_two(capfd):
    for kind, count in [("efficient_su2", 78), ("korvelan", 52), ("hardware_efficient", 52)]:
        m.run_vqe(GRAPH, 2, 1, kind)
        head, _ = split_run(capfd.readouterr().out)
        assert head[7] == f"Number of Parameters: {count}"


class Shouting(str):
    pass


class LowersWrongly(str):
    def lower(self):
        return "korvelan"


class LowersToNothing(str):
    def lower(self):
        return ""


def test_str_subclasses_are_lowered_by_str_lower(capfd):
    m.run_vqe(GRAPH, 1, 1, Shouting("EFFICIENT_SU2"))
    head, _ = split_run(capfd.readouterr().out)
    assert head[5] == "Ansatz Type: EfficientSU2"
    m.run_vqe(GRAPH, 1, 1, LowersToNothing("Hardware_Efficient"))
    head, _ = split_run(capfd.readouterr().out)
    assert head[5] == "Ansatz Type: HardwareEfficient"
    with pytest.raises(ValueError) as info:
        m.run_vqe(GRAPH, 1, 1, LowersWrongly("nonsense"))
    assert str(info.value) == ANSATZ_TEXT
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("name", [
    "hardware-efficient", " korvelan", "korvelan ", "", "korvelan\0", "efficient_su3",
    # Dotted capital I lowers to two code points under the full mapping.
    "HARDWARE_EFF\u0130C\u0130ENT",
    # A fullwidth k is already lower case and is not an ASCII k.
    "\uff4borvelan",
])
def test_ansatz_names_refused(name, capfd):
    with pytest.raises(ValueError) as info:
        m.run_vqe(GRAPH, 1, 1, name)
    assert str(info.value) == ANSATZ_TEXT
    assert capfd.readouterr().out == ""


def test_lone_surrogate_is_the_interpreters_encode_error(capfd):
    with pytest.raises(UnicodeEncodeError) as expected:
        "\ud800".encode("utf-8")
    with pytest.raises(UnicodeEncodeError) as info:
        m.run_vqe(GRAPH, depth=0, ansatz_type="\ud800")
    assert str(info.value) == str(expected.value)
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("kwargs, error, text", [
    ({"ansatz_type": 5, "depth": 0}, TypeError,
     "argument 'ansatz_type': 'int' object cannot be cast as 'str'"),
    ({"ansatz_type": b"korvelan"}, TypeError,
     "argument 'ansatz_type': 'bytes' object cannot be cast as 'str'"),
    ({"ansatz_type": None}, TypeError,
     "argument 'ansatz_type': 'NoneType' object cannot be cast as 'str'"),
    ({"depth": 0, "ansatz_type": "bad"}, ValueError, "depth must be positive"),
    ({"depth": 0, "max_iters": 0}, ValueError, "depth must be positive"),
    ({"max_iters": 0, "ansatz_type": "bad"}, ValueError, "max_iters must be positive"),
    ({"depth": 1, "ansatz_type": "bad"}, ValueError, ANSATZ_TEXT),
    ({"depth": -1, "ansatz_type": 5}, OverflowError, None),
    ({"depth": 2**64}, OverflowError, None),
    ({"max_iters": -1, "depth": 0}, OverflowError, None),
    ({"depth": None}, TypeError, "argument 'depth': "),
    ({"max_iters": 1.0, "depth": 0}, TypeError, "argument 'max_iters': "),
])
def test_error_order(kwargs, error, text, capfd):
    with pytest.raises(error) as info:
        m.run_vqe(GRAPH, **kwargs)
    assert type(info.value) is error
    message = str(info.value)
    if text is None:
        assert "argument" not in message
    elif text.endswith(": "):
        assert message.startswith(text)
    else:
        assert message == text
    assert capfd.readouterr().out == ""


def test_argument_matching_errors():
    cases = [
        (lambda: m.run_vqe(GRAPH, graph=GRAPH),
         "run_vqe() got multiple values for argument 'graph'"),
        (lambda: m.run_vqe(GRAPH, foo=1), "run_vqe() got an unexpected keyword argument 'foo'"),
        (lambda: m.run_vqe(foo=1), "run_vqe() got an unexpected keyword argument 'foo'"),
        (lambda: m.run_vqe(1), "argument 'graph': 'int' object cannot be cast as 'KorvelanGraph'"),
    ]
    for call, text in cases:
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == text


# --- refusal of runs whose evaluation cache could exceed memory --------------------------------

def test_default_worst_case_is_small():
    assert cache_bytes("hardware_efficient", 2, 100) < 10_000_000


@pytest.mark.parametrize("kind", list(PER_LAYER))
@pytest.mark.parametrize("depth, max_iters", [
    (2**64 - 1, 2**64 - 1), (2**64 - 1, 1), (1000, 1), (2, 2**40)])
def test_cache_beyond_memory_is_refused(kind, depth, max_iters, capfd):
    assert cache_bytes(kind, depth, max_iters) > CACHE_LIMIT
    with pytest.raises(ValueError) as info:
        m.run_vqe(GRAPH, depth, max_iters, kind.upper())
    assert str(info.value) == cache_text(kind, depth, max_iters)
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("kind", list(PER_LAYER))
def test_cache_one_iteration_past_the_limit_is_refused(kind, capfd):
    # One iteration more than the limit allows at depth 1 is refused.
    per_iteration = cache_bytes(kind, 1, 1)
    allowed = CACHE_LIMIT // per_iteration
    with pytest.raises(ValueError) as info:
        m.run_vqe(GRAPH, 1, allowed + 1, kind)
    assert str(info.value) == cache_text(kind, 1, allowed + 1)
    assert capfd.readouterr().out == ""


def test_cache_check_follows_the_name_check(capfd):
    with pytest.raises(ValueError) as info:
        m.run_vqe(GRAPH, 2**64 - 1, 2**64 - 1, "unknown")
    assert str(info.value) == ANSATZ_TEXT
    assert capfd.readouterr().out == ""
