"""run_quantum_walk: the time series of one walk, its argument checks and its argument kinds."""

import math

import pytest

from _korvelan_kvd_internal import KorvelanGraph, run_quantum_walk

G = KorvelanGraph()
NAN = float("nan")
INF = float("inf")


def at_source(t):
    return (145 + 24 * math.cos(13 * t)) / 169


def elsewhere(t):
    return (2 - 2 * math.cos(13 * t)) / 169


def one_hot(*nodes):
    share = 1 / len(nodes)
    return [share if k in nodes else 0.0 for k in range(13)]


def assert_close_rows(rows, expected, tol=1e-12):
    assert len(rows) == len(expected)
    for row, want in zip(rows, expected):
        assert len(row) == 13
        for p, q in zip(row, want):
            assert abs(p - q) <= tol, (row, want)


def test_defaults_give_101_points_on_the_exact_grid():
    r = run_quantum_walk(G, [0])
    assert list(r) == ["times", "probabilities", "final_state"]
    times = r["times"]
    assert len(times) == 101
    # Each time is k * dt, never a running sum of dt.
    assert times == [min(k * 0.1, 10.0) for k in range(101)]
    assert times[0] == 0.0 and times[-1] == 10.0
    assert times[6] == 0.6000000000000001
    assert times[10] == 1.0
    assert all(type(t) is float for t in times)


def test_walk_from_one_node_follows_the_closed_form():
    r = run_quantum_walk(G, [0])
    rows = r["probabilities"]
    assert rows[0] == one_hot(0)
    expected = [[at_source(t)] + [elsewhere(t)] * 12 for t in r["times"]]
    assert_close_rows(rows, expected)
    for row in rows:
        assert abs(sum(row) - 1.0) < 1e-12


def test_walk_from_another_node_puts_the_peak_there():
    r = run_quantum_walk(G, [7], 2.0, 0.25)
    expected = [[at_source(t) if k == 7 else elsewhere(t) for k in range(13)] for t in r["times"]]
    assert_close_rows(r["probabilities"], expected)


def test_final_state_is_a_separate_copy_of_the_last_row():
    r = run_quantum_walk(G, [0], 1.0, 0.3)
    assert r["final_state"] == r["probabilities"][-1]
    assert r["final_state"] is not r["probabilities"][-1]
    rows = r["probabilities"]
    assert len({id(row) for row in rows}) == len(rows)
    r["final_state"][0] = -1.0
    assert rows[-1][0] != -1.0


def test_last_step_is_clamped_to_t_max():
    r = run_quantum_walk(G, [0], 1.0, 0.3)
    assert r["times"] == [0.0, 0.3, 0.6, 0.8999999999999999, 1.0]
    assert len(r["probabilities"]) == 5
    assert_close_rows(r["probabilities"], [[at_source(t)] + [elsewhere(t)] * 12
                                           for t in r["times"]])


def test_dt_equal_to_t_max_gives_one_step():
    r = run_quantum_walk(G, [0], 0.7, 0.7)
    assert r["times"] == [0.0, 0.7]
    assert len(r["probabilities"]) == 2
    assert_close_rows([r["final_state"]], [[at_source(0.7)] + [elsewhere(0.7)] * 12])


def test_int_times_are_taken_as_floats():
    r = run_quantum_walk(G, [0], 5, 1)
    assert r["times"] == [0.0, 1.0, 2.0, 3.0, 4.0, 5.0]
    assert all(type(t) is float for t in r["times"])
    assert r == run_quantum_walk(G, [0], 5.0, 1.0)


@pytest.mark.parametrize("sources, nodes", [
    ([0, 0, 1], (0, 1)),
    ([3, 5, 3, 5, 5], (3, 5)),
    (list(range(13)), tuple(range(13))),
])
def test_repeated_sources_share_the_probability_among_distinct_nodes(sources, nodes):
    r = run_quantum_walk(G, sources, 1.0, 0.5)
    assert_close_rows(r["probabilities"][:1], [one_hot(*nodes)], 1e-15)


def test_repeated_single_source_is_the_single_source():
    assert run_quantum_walk(G, [0, 0], 2.0, 0.1) == run_quantum_walk(G, [0], 2.0, 0.1)


def test_uniform_start_stays_uniform():
    r = run_quantum_walk(G, list(range(13)), 1.0, 0.1)
    assert_close_rows(r["probabilities"], [[1 / 13] * 13] * 11)


@pytest.mark.parametrize("t_max, dt", [
    (NAN, 0.1),
    (1.0, NAN),
    (NAN, NAN),
    (INF, INF),
])
def test_no_step_gives_the_initial_distribution_alone(t_max, dt):
    r = run_quantum_walk(G, [0, 1], t_max, dt)
    assert r["times"] == [0.0]
    assert_close_rows(r["probabilities"], [one_hot(0, 1)], 1e-15)
    assert r["final_state"] == r["probabilities"][0]
    assert r["final_state"] is not r["probabilities"][0]


def test_infinite_dt_with_finite_t_max_is_refused():
    with pytest.raises(ValueError, match=r"^dt must be positive and <= t_max$"):
        run_quantum_walk(G, [0], 1.0, INF)


@pytest.mark.parametrize("sources, t_max, dt, message", [
    ([], 10.0, 0.1, "source_nodes cannot be empty"),
    ([], -1.0, 0.0, "source_nodes cannot be empty"),
    ([0], 0.0, 0.1, "t_max must be positive"),
    ([0], -0.0, 0.1, "t_max must be positive"),
    ([0], -1.0, 0.1, "t_max must be positive"),
    ([0], -INF, 0.1, "t_max must be positive"),
    ([13], 0.0, 0.1, "t_max must be positive"),
    ([0], 1.0, 0.0, "dt must be positive and <= t_max"),
    ([0], 1.0, -0.0, "dt must be positive and <= t_max"),
    ([0], 1.0, -0.1, "dt must be positive and <= t_max"),
    ([0], 1.0, 2.0, "dt must be positive and <= t_max"),
    ([0], NAN, 0.0, "dt must be positive and <= t_max"),
    ([0], NAN, -1.0, "dt must be positive and <= t_max"),
    ([13], 1.0, 2.0, "dt must be positive and <= t_max"),
    ([0, 13, 20], 10.0, 0.1, "Node index 13 out of bounds (graph has 13 nodes)"),
    ([20, 13], 10.0, 0.1, "Node index 20 out of bounds (graph has 13 nodes)"),
    ([2**64 - 1], 10.0, 0.1,
     "Node index 18446744073709551615 out of bounds (graph has 13 nodes)"),
    # The node check comes before the step count is looked at.
    ([0, 13], INF, 0.1, "Node index 13 out of bounds (graph has 13 nodes)"),
])
def test_checks_in_order(sources, t_max, dt, message):
    with pytest.raises(ValueError) as error:
        run_quantum_walk(G, sources, t_max, dt)
    assert type(error.value) is ValueError
    assert str(error.value) == message


@pytest.mark.parametrize("t_max, dt, steps", [
    (INF, 0.1, 18446744073709551615),
    (INF, 1e300, 18446744073709551615),
    (1e300, 1e-300, 18446744073709551615),
    (1e7, 1.0, 10000000),
    (1000001.0, 1.0, 1000001),
    (1000000.5, 1.0, 1000001),
])
def test_walks_beyond_a_million_steps_are_refused(t_max, dt, steps):
    with pytest.raises(ValueError) as error:
        run_quantum_walk(G, [0], t_max, dt)
    assert str(error.value) == (
        f"t_max / dt gives {steps} time steps; at most 1000000 are supported")


def test_keywords_in_any_order():
    r = run_quantum_walk(dt=0.5, source_nodes=[0], t_max=1.0, graph=G)
    assert r["times"] == [0.0, 0.5, 1.0]


@pytest.mark.parametrize("call, message", [
    (lambda: run_quantum_walk(),
     "run_quantum_walk() missing 2 required positional arguments: 'graph' and 'source_nodes'"),
    (lambda: run_quantum_walk(G),
     "run_quantum_walk() missing 1 required positional argument: 'source_nodes'"),
    (lambda: run_quantum_walk(G, [0], 1.0, 0.1, 5),
     "run_quantum_walk() takes from 2 to 4 positional arguments but 5 were given"),
    (lambda: run_quantum_walk(G, [0], graph=G),
     "run_quantum_walk() got multiple values for argument 'graph'"),
    (lambda: run_quantum_walk(G, [0], steps=3),
     "run_quantum_walk() got an unexpected keyword argument 'steps'"),
    (lambda: run_quantum_walk(1, [0]),
     "argument 'graph': 'int' object cannot be cast as 'KorvelanGraph'"),
    (lambda: run_quantum_walk(G, 5),
     "argument 'source_nodes': 'int' object cannot be cast as 'Sequence'"),
    (lambda: run_quantum_walk(G, {0, 1}),
     "argument 'source_nodes': 'set' object cannot be cast as 'Sequence'"),
    (lambda: run_quantum_walk(G, None),
     "argument 'source_nodes': 'NoneType' object cannot be cast as 'Sequence'"),
])
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as error:
        call()
    assert str(error.value) == message


@pytest.mark.parametrize("call, name", [
    (lambda: run_quantum_walk(G, "01"), "source_nodes"),
    (lambda: run_quantum_walk(G, [1.5]), "source_nodes"),
    (lambda: run_quantum_walk(G, [0, "1"]), "source_nodes"),
    (lambda: run_quantum_walk(G, [0], None), "t_max"),
    (lambda: run_quantum_walk(G, [0], "1.0"), "t_max"),
    (lambda: run_quantum_walk(G, [0], 1.0, None), "dt"),
    # Every argument is converted before any check of the values.
    (lambda: run_quantum_walk(G, [], None), "t_max"),
    (lambda: run_quantum_walk(G, [99], -1.0, None), "dt"),
])
def test_wrong_kinds_name_the_argument(call, name):
    with pytest.raises(TypeError) as error:
        call()
    assert type(error.value) is TypeError
    assert str(error.value).startswith(f"argument '{name}': ")


@pytest.mark.parametrize("sources", [[-1], [0, 2**64], [-5, 13]])
def test_negative_or_oversized_nodes_raise_overflow_error_without_the_name(sources):
    with pytest.raises(OverflowError) as error:
        run_quantum_walk(G, sources, -1.0)
    assert "source_nodes" not in str(error.value)


@pytest.mark.parametrize("sources, nodes", [
    ((0, 1), (0, 1)),
    (range(2, 5), (2, 3, 4)),
    (b"\x00\x0c", (0, 12)),
    ([True, 2], (1, 2)),
    ([False], (0,)),
])
def test_any_sequence_of_ints_is_accepted(sources, nodes):
    r = run_quantum_walk(G, sources, 1.0, 0.5)
    assert_close_rows(r["probabilities"][:1], [one_hot(*nodes)], 1e-15)
    assert r == run_quantum_walk(G, list(nodes), 1.0, 0.5)


def test_float_conversion_of_other_objects():
    class Time:
        def __float__(self):
            return 1.0

    assert run_quantum_walk(G, [0], Time(), 0.5)["times"] == [0.0, 0.5, 1.0]


def test_docstring_and_text_signature():
    assert run_quantum_walk.__text_signature__ == "(graph, source_nodes, t_max=10.0, dt=0.1)"
    assert run_quantum_walk.__doc__ == (
        "Run a continuous-time quantum walk on a graph\n\nArgs:\n"
        "    graph (KorvelanGraph): The graph to run the walk on\n"
        "    source_nodes (list of int): Initial nodes with equal probability\n"
        "    t_max (float): Maximum evolution time (default: 10.0)\n"
        "    dt (float): Time step for evolution (default: 0.1)\n\nReturns:\n"
        "    dict: Dictionary containing:\n        - 'times': List of time points\n"
        "        - 'probabilities': List of probability distributions at each time\n"
        "        - 'final_state': Final probability distribution\n\nExample:\n"
        "    >>> graph = KorvelanGraph()\n"
        "    >>> result = run_quantum_walk(graph, [0], t_max=5.0, dt=0.1)\n"
        "    >>> print(result['final_state'])")
