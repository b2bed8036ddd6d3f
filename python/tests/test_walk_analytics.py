"""The three walk analytics: centrality, anomaly scores and connectivity."""

import math

import pytest

import _korvelan_kvd_internal as m
from _korvelan_kvd_internal import (KorvelanGraph, quantum_walk_anomaly_score,
                                    quantum_walk_centrality, quantum_walk_connectivity,
                                    run_quantum_walk)

G = KorvelanGraph()
NAN = float("nan")
INF = float("inf")
SATURATED = 18446744073709551615


def closed_form(t, source=0):
    at = (145 + 24 * math.cos(13 * t)) / 169
    away = (2 - 2 * math.cos(13 * t)) / 169
    return [at if k == source else away for k in range(13)]


def assert_close(values, expected, tol=1e-12):
    assert len(values) == len(expected)
    for v, e in zip(values, expected):
        assert abs(v - e) <= tol, (values, expected)


def variance(p):
    total = 0.0
    for x in p:
        total = total + x
    mean = total / 13
    squares = 0.0
    for x in p:
        squares = squares + (x - mean) * (x - mean)
    return squares / 13


# ---- centrality ----

def test_centrality_defaults_scale_the_largest_score_to_one():
    scores = quantum_walk_centrality(G)
    assert isinstance(scores, list) and len(scores) == 13
    assert all(type(s) is float for s in scores)
    assert max(scores) == 1.0
    assert all(abs(s - 1.0) < 1e-12 for s in scores)
    assert scores == quantum_walk_centrality(G, 10.0, 0.1, 128)


@pytest.mark.parametrize("t_max, dt", [
    (0.0, 0.1), (1.0, -0.1), (-1.0, 0.1), (NAN, 0.1), (1.0, NAN), (INF, INF),
    (0.0, 0.0), (-1.0, 0.0),
])
def test_centrality_without_a_step_is_nan(t_max, dt):
    scores = quantum_walk_centrality(G, t_max, dt)
    assert len(scores) == 13
    assert all(math.isnan(s) for s in scores)


def test_centrality_with_negative_times_and_int_times():
    for scores in (quantum_walk_centrality(G, -1.0, -0.1), quantum_walk_centrality(G, 2, 1)):
        assert max(scores) == 1.0
        assert all(abs(s - 1.0) < 1e-12 for s in scores)
    assert quantum_walk_centrality(G, 2, 1) == quantum_walk_centrality(G, 2.0, 1.0)


# ---- anomaly scores ----

@pytest.mark.parametrize("other", [G, KorvelanGraph()], ids=["same object", "two objects"])
def test_anomaly_scores_of_identical_graphs_are_zero(other):
    scores = quantum_walk_anomaly_score(G, other)
    assert scores == [0.0] * 13
    assert all(type(s) is float for s in scores)
    assert quantum_walk_anomaly_score(base_graph=G, current_graph=other, t_max=1.0, dt=0.3,
                                      samples=1) == [0.0] * 13


@pytest.mark.parametrize("other", [G, KorvelanGraph()], ids=["same object", "two objects"])
def test_anomaly_scores_without_a_step_are_nan(other):
    scores = quantum_walk_anomaly_score(G, other, 0.0)
    assert len(scores) == 13
    assert all(math.isnan(s) for s in scores)


def test_anomaly_graphs_are_checked_in_order():
    with pytest.raises(TypeError) as error:
        quantum_walk_anomaly_score([], None)
    assert str(error.value) == (
        "argument 'base_graph': 'list' object cannot be cast as 'KorvelanGraph'")
    with pytest.raises(TypeError) as error:
        quantum_walk_anomaly_score(G, [])
    assert str(error.value) == (
        "argument 'current_graph': 'list' object cannot be cast as 'KorvelanGraph'")


# ---- connectivity ----

def test_connectivity_from_one_node_never_mixes():
    r = quantum_walk_connectivity(G, [0])
    assert list(r) == ["mixing_time", "hitting_probabilities", "distribution_variance",
                       "effective_diameter"]
    assert r["mixing_time"] == 10.0
    assert r["effective_diameter"] == 100.0
    p = r["hitting_probabilities"]
    assert len(p) == 13 and all(type(x) is float for x in p)
    # The last step is at 100 * 0.1 = 10.0, the same walk that run_quantum_walk ends with.
    assert p == run_quantum_walk(G, [0])["final_state"]
    assert_close(p, closed_form(10.0))
    assert r["distribution_variance"] == variance(p)


def test_connectivity_from_every_node_mixes_at_the_first_step():
    r = quantum_walk_connectivity(G, list(range(13)))
    assert r["mixing_time"] == 0.1
    assert r["effective_diameter"] == 1.0
    assert_close(r["hitting_probabilities"], [1 / 13] * 13)
    assert 0.0 <= r["distribution_variance"] < 1e-28


@pytest.mark.parametrize("sources", [[], [0, 0], (0,), range(1), b"\x00", [False]])
def test_connectivity_sources_that_mean_node_zero(sources):
    assert quantum_walk_connectivity(G, sources, 2.0, 0.1) == \
        quantum_walk_connectivity(G, [0], 2.0, 0.1)


def test_connectivity_from_two_nodes_splits_the_start():
    r = quantum_walk_connectivity(G, [3, 5, 3], 0.7, 0.7)
    assert r["hitting_probabilities"] == run_quantum_walk(G, [3, 5], 0.7, 0.7)["final_state"]


@pytest.mark.parametrize("sources, index", [
    ([13], 13), ([0, 12, 40], 40), ([2**64 - 1], 2**64 - 1),
])
def test_connectivity_from_a_missing_node_is_an_internal_failure(sources, index):
    caught_by_exception = False
    try:
        quantum_walk_connectivity(G, sources)
    except Exception:
        caught_by_exception = True
    except BaseException as failure:
        assert type(failure).__module__ == "native_runtime"
        assert type(failure).__name__ == "InternalFailure"
        assert str(failure) == f"index {index} is out of range for length 13"
    else:
        pytest.fail("no exception")
    assert not caught_by_exception


@pytest.mark.parametrize("t_max, dt, mixing, diameter", [
    (0.0, 0.1, 0.0, 0.0),
    (1.0, -0.1, 1.0, -10.0),
    (-2.0, 0.5, -2.0, -4.0),
    (0.0, 0.0, 0.0, NAN),
    (NAN, 0.1, NAN, NAN),
    (1.0, NAN, 1.0, NAN),
])
def test_connectivity_without_a_step(t_max, dt, mixing, diameter):
    r = quantum_walk_connectivity(G, [0], t_max, dt)
    assert r["hitting_probabilities"] == [0.0] * 13
    assert r["distribution_variance"] == 0.0
    for value, want in ((r["mixing_time"], mixing), (r["effective_diameter"], diameter)):
        assert value == want or (math.isnan(value) and math.isnan(want))


def test_connectivity_last_step_runs_past_t_max():
    r = quantum_walk_connectivity(G, [0], 1.0, 0.3)
    # Steps at 0.3, 0.6, 0.8999999999999999 and 4 * 0.3 = 1.2, which is not clamped.
    assert 4 * 0.3 == 1.2
    assert_close(r["hitting_probabilities"], closed_form(1.2))
    assert r["hitting_probabilities"] == run_quantum_walk(G, [0], 1.2, 1.2)["final_state"]
    assert r["mixing_time"] == 1.0
    assert r["effective_diameter"] == 1.0 / 0.3


def test_connectivity_with_negative_times_walks_backwards():
    r = quantum_walk_connectivity(G, [4], -1.0, -0.1)
    # S = 10, last step at 10 * -0.1 = -1.0; the distribution is even in t.
    assert_close(r["hitting_probabilities"], closed_form(-1.0, 4))
    assert_close(r["hitting_probabilities"], run_quantum_walk(G, [4], 1.0, 1.0)["final_state"])
    assert r["mixing_time"] == -1.0
    assert r["effective_diameter"] == 10.0


def test_connectivity_mixing_time_is_the_first_near_uniform_step():
    # From the 12 nodes other than 0, node 0 holds 12 (2 - 2 cos 13t) / 169 and each other node
    # the rest in equal shares: the first step is far from uniform, the second near it.
    def deviation(t):
        p0 = 12 * (2 - 2 * math.cos(13 * t)) / 169
        return max(abs(p0 - 1 / 13), abs((1 - p0) / 12 - 1 / 13))

    assert deviation(0.25) > 0.15 and deviation(0.5) < 0.08
    r = quantum_walk_connectivity(G, list(range(1, 13)), 1.0, 0.25)
    assert r["mixing_time"] == 0.5
    assert r["effective_diameter"] == 2.0


# ---- shared parameters ----

ANALYSES = [
    pytest.param(lambda *a, **k: quantum_walk_centrality(G, *a, **k), id="centrality"),
    pytest.param(lambda *a, **k: quantum_walk_anomaly_score(G, G, *a, **k), id="anomaly"),
    pytest.param(lambda *a, **k: quantum_walk_connectivity(G, [0], *a, **k), id="connectivity"),
]


@pytest.mark.parametrize("analysis", ANALYSES)
@pytest.mark.parametrize("t_max, dt, steps", [
    (1.0, 0.0, SATURATED),
    (INF, 0.1, SATURATED),
    (-INF, -1.0, SATURATED),
    (1e300, 1e-300, SATURATED),
    (10000000.5, 1.0, 10000001),
    (1e8, 1.0, 100000000),
])
def test_analyses_beyond_ten_million_steps_are_refused(analysis, t_max, dt, steps):
    with pytest.raises(ValueError) as error:
        analysis(t_max, dt)
    assert str(error.value) == (
        f"t_max / dt gives {steps} time steps; at most 10000000 are supported")


@pytest.mark.parametrize("analysis", ANALYSES)
def test_samples_is_carried_but_not_used(analysis):
    base = analysis(1.0, 0.25)
    for samples in (0, 1, 128, 2**64 - 1, True):
        assert analysis(1.0, 0.25, samples) == base
    assert analysis(1.0, 0.25, samples=7) == base


@pytest.mark.parametrize("analysis", ANALYSES)
def test_samples_kind(analysis):
    for samples in (-1, 2**64):
        with pytest.raises(OverflowError) as error:
            analysis(1.0, 0.25, samples)
        assert "samples" not in str(error.value)
    for samples in ("128", 3.0, None):
        with pytest.raises(TypeError) as error:
            analysis(1.0, 0.25, samples)
        assert str(error.value).startswith("argument 'samples': ")


@pytest.mark.parametrize("analysis", ANALYSES)
def test_every_argument_is_converted_before_the_step_bound(analysis):
    with pytest.raises(OverflowError):
        analysis(1.0, 0.0, -1)
    with pytest.raises(TypeError) as error:
        analysis(INF, None)
    assert str(error.value).startswith("argument 'dt': ")
    with pytest.raises(TypeError) as error:
        analysis(None)
    assert str(error.value).startswith("argument 't_max': ")


@pytest.mark.parametrize("call, message", [
    (lambda: quantum_walk_centrality(),
     "quantum_walk_centrality() missing 1 required positional argument: 'graph'"),
    (lambda: quantum_walk_centrality(G, 1.0, 0.1, 1, 2),
     "quantum_walk_centrality() takes from 1 to 4 positional arguments but 5 were given"),
    (lambda: quantum_walk_anomaly_score(),
     "quantum_walk_anomaly_score() missing 2 required positional arguments: "
     "'base_graph' and 'current_graph'"),
    (lambda: quantum_walk_anomaly_score(G, G, graph=G),
     "quantum_walk_anomaly_score() got an unexpected keyword argument 'graph'"),
    (lambda: quantum_walk_connectivity(G),
     "quantum_walk_connectivity() missing 1 required positional argument: 'source_nodes'"),
    (lambda: quantum_walk_connectivity(G, [0], t_max=1.0, tmax=2.0),
     "quantum_walk_connectivity() got an unexpected keyword argument 'tmax'"),
    (lambda: quantum_walk_connectivity(G, [0], 1.0, t_max=1.0),
     "quantum_walk_connectivity() got multiple values for argument 't_max'"),
    (lambda: quantum_walk_connectivity(G, 5),
     "argument 'source_nodes': 'int' object cannot be cast as 'Sequence'"),
])
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as error:
        call()
    assert str(error.value) == message


def test_connectivity_source_kinds():
    with pytest.raises(TypeError) as error:
        quantum_walk_connectivity(G, "0")
    assert str(error.value).startswith("argument 'source_nodes': ")
    with pytest.raises(OverflowError) as error:
        quantum_walk_connectivity(G, [-1])
    assert "source_nodes" not in str(error.value)


DOCS = {
    "quantum_walk_centrality": (
        "(graph, t_max=10.0, dt=0.1, samples=128)",
        "Compute quantum walk centrality for nodes\n\n"
        "Returns a centrality score for each node based on quantum walk dynamics.\n"
        "Higher scores indicate more \"central\" or influential nodes.\n\n# Arguments\n"
        "* `graph` - The graph to analyze\n* `t_max` - Maximum evolution time (default: 10.0)\n"
        "* `dt` - Time step (default: 0.1)\n"
        "* `samples` - Number of samples for averaging (default: 128)\n\n# Returns\n"
        "List of centrality scores (one per node, normalized to [0, 1])"),
    "quantum_walk_anomaly_score": (
        "(base_graph, current_graph, t_max=10.0, dt=0.1, samples=128)",
        "Compute anomaly scores comparing base graph to current graph\n\n"
        "Detects structural changes using quantum walk dynamics.\n\n# Arguments\n"
        "* `base_graph` - Baseline/reference graph\n"
        "* `current_graph` - Current graph to analyze\n"
        "* `t_max` - Maximum evolution time (default: 10.0)\n* `dt` - Time step (default: 0.1)\n"
        "* `samples` - Number of samples (default: 128)\n\n# Returns\n"
        "List of anomaly scores per node (higher = more anomalous)"),
    "quantum_walk_connectivity": (
        "(graph, source_nodes, t_max=10.0, dt=0.1, samples=128)",
        "Analyze connectivity using quantum walks\n\n"
        "Computes connectivity metrics from specified source nodes.\n\n# Arguments\n"
        "* `graph` - The graph to analyze\n* `source_nodes` - Starting nodes for quantum walk\n"
        "* `t_max` - Maximum evolution time (default: 10.0)\n* `dt` - Time step (default: 0.1)\n"
        "* `samples` - Number of samples (default: 128)\n\n# Returns\n"
        "Dictionary with connectivity metrics:\n"
        "  - 'mixing_time': Time to reach near-uniform distribution\n"
        "  - 'hitting_probabilities': Final probabilities for each node\n"
        "  - 'distribution_variance': Variance in probability distribution\n"
        "  - 'effective_diameter': Effective graph diameter"),
}


@pytest.mark.parametrize("name", list(DOCS))
def test_docstring_and_text_signature(name):
    function = getattr(m, name)
    signature, doc = DOCS[name]
    assert function.__text_signature__ == signature
    assert function.__doc__ == doc
