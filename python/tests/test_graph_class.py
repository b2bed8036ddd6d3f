"""The KorvelanGraph class."""

import copy
import copyreg
import pickle
import sys
import weakref

import pytest

from _korvelan_kvd_internal import KorvelanGraph

STANDARD = KorvelanGraph()


def test_standard_graph_counts_and_repr():
    g = KorvelanGraph()
    assert g.num_nodes() == 13
    assert g.num_edges() == 78
    assert repr(g) == "KorvelanGraph(nodes=13, edges=78)"
    assert str(g) == repr(g)


def test_adjacency_list_is_every_other_node_in_order():
    lists = STANDARD.adjacency_list()
    assert isinstance(lists, list) and len(lists) == 13
    for i, neighbours in enumerate(lists):
        assert isinstance(neighbours, list)
        assert neighbours == [j for j in range(13) if j != i]
        assert all(type(j) is int for j in neighbours)
    assert lists[0] == list(range(1, 13))
    assert lists[12] == list(range(12))
    assert STANDARD.adjacency_list() is not lists


@pytest.mark.parametrize("adjacency", [
    [[] for _ in range(13)],
    tuple(() for _ in range(13)),
    [[1, 2], (3,), range(2), b"\x01"] + [[]] * 9,
    [[0]] * 13,
])
def test_from_adjacency_accepts_13_sequences_and_builds_the_standard_graph(adjacency):
    g = KorvelanGraph.from_adjacency(adjacency)
    assert type(g) is KorvelanGraph
    assert repr(g) == "KorvelanGraph(nodes=13, edges=78)"
    assert g.adjacency_list() == STANDARD.adjacency_list()
    assert g is not STANDARD


def test_from_adjacency_by_keyword_and_on_an_instance():
    assert KorvelanGraph.from_adjacency(adjacency=[[]] * 13).num_edges() == 78
    assert STANDARD.from_adjacency([[]] * 13).num_nodes() == 13
    assert STANDARD.from_adjacency(adjacency=[[]] * 13) is not STANDARD


@pytest.mark.parametrize("count", [0, 12, 14])
def test_from_adjacency_needs_exactly_13_entries(count):
    with pytest.raises(ValueError) as error:
        KorvelanGraph.from_adjacency([[]] * count)
    assert str(error.value) == "Korvelan graph must have exactly 13 nodes"


@pytest.mark.parametrize("count", [12, 13])
def test_negative_entry_is_overflow_before_the_count(count):
    with pytest.raises(OverflowError) as error:
        KorvelanGraph.from_adjacency([[-1]] * count)
    assert "adjacency" not in str(error.value)


def test_oversized_entry_is_overflow():
    with pytest.raises(OverflowError) as error:
        KorvelanGraph.from_adjacency([[2**64]] + [[]] * 12)
    assert "adjacency" not in str(error.value)
    # The largest unsigned 64-bit value is accepted.
    assert KorvelanGraph.from_adjacency([[2**64 - 1]] + [[]] * 12).num_nodes() == 13


@pytest.mark.parametrize("adjacency, message", [
    ("abc", "argument 'adjacency': a str cannot be converted to a list of integers"),
    (["ab"] * 13, "argument 'adjacency': a str cannot be converted to a list of integers"),
    (5, "argument 'adjacency': 'int' object cannot be cast as 'Sequence'"),
    (None, "argument 'adjacency': 'NoneType' object cannot be cast as 'Sequence'"),
    ({frozenset()}, "argument 'adjacency': 'set' object cannot be cast as 'Sequence'"),
    ([5] * 13, "argument 'adjacency': 'int' object cannot be cast as 'Sequence'"),
    ([{1}] + [[]] * 12, "argument 'adjacency': 'set' object cannot be cast as 'Sequence'"),
    ([[1.5]], "argument 'adjacency': 'float' object cannot be interpreted as an integer"),
])
def test_from_adjacency_type_errors_name_the_argument(adjacency, message):
    with pytest.raises(TypeError) as error:
        KorvelanGraph.from_adjacency(adjacency)
    assert type(error.value) is TypeError
    assert str(error.value) == message


def test_a_type_error_is_reported_even_with_a_wrong_count():
    with pytest.raises(TypeError, match="^argument 'adjacency': "):
        KorvelanGraph.from_adjacency([[1.5]] * 2)


@pytest.mark.parametrize("call, message", [
    (lambda: KorvelanGraph.from_adjacency(),
     "KorvelanGraph.from_adjacency() missing 1 required positional argument: 'adjacency'"),
    (lambda: KorvelanGraph.from_adjacency([], []),
     "KorvelanGraph.from_adjacency() takes 1 positional arguments but 2 were given"),
    (lambda: KorvelanGraph.from_adjacency(foo=[]),
     "KorvelanGraph.from_adjacency() got an unexpected keyword argument 'foo'"),
    (lambda: KorvelanGraph.from_adjacency([], adjacency=[]),
     "KorvelanGraph.from_adjacency() got multiple values for argument 'adjacency'"),
    (lambda: KorvelanGraph(1),
     "KorvelanGraph.__new__() takes 0 positional arguments but 1 was given"),
    (lambda: KorvelanGraph(1, 2),
     "KorvelanGraph.__new__() takes 0 positional arguments but 2 were given"),
    (lambda: KorvelanGraph(x=1),
     "KorvelanGraph.__new__() got an unexpected keyword argument 'x'"),
])
def test_argument_matching_errors(call, message):
    with pytest.raises(TypeError) as error:
        call()
    assert str(error.value) == message


@pytest.mark.parametrize("method", ["num_nodes", "num_edges", "adjacency_list"])
def test_methods_take_no_arguments(method):
    with pytest.raises(TypeError, match="takes no arguments"):
        getattr(STANDARD, method)(1)


def test_not_subclassable():
    with pytest.raises(TypeError):
        class Sub(KorvelanGraph):
            pass


def test_instances_take_no_attributes_and_no_weak_references():
    g = KorvelanGraph()
    with pytest.raises(AttributeError):
        g.extra = 1
    assert not hasattr(g, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(g)


DELETE = object()


@pytest.mark.parametrize("name, value", [
    ("__new__", staticmethod(lambda cls: object.__new__(cls))),
    ("__repr__", lambda self: "patched"),
    ("num_nodes", lambda self: 0),
    ("extra", 1),
    ("__new__", DELETE),
    ("from_adjacency", DELETE),
    ("extra", DELETE),
])
def test_the_class_refuses_every_change(name, value):
    before = dict(vars(KorvelanGraph))
    with pytest.raises(TypeError) as error:
        if value is DELETE:
            delattr(KorvelanGraph, name)
        else:
            setattr(KorvelanGraph, name, value)
    assert type(error.value) is TypeError
    assert dict(vars(KorvelanGraph)) == before
    assert repr(KorvelanGraph()) == "KorvelanGraph(nodes=13, edges=78)"


class Slotted:
    __slots__ = ("a", "b")


@pytest.mark.parametrize("make", [
    lambda: object.__new__(KorvelanGraph),
    lambda: KorvelanGraph.__new__(Slotted),
    lambda: copyreg._reconstructor(KorvelanGraph, object, None),
    lambda: copy.copy(STANDARD),
    lambda: copy.deepcopy(STANDARD),
    lambda: STANDARD.__reduce__(),
    *[lambda p=p: STANDARD.__reduce_ex__(p) for p in range(pickle.HIGHEST_PROTOCOL + 1)],
    *[lambda p=p: pickle.dumps(STANDARD, p) for p in range(pickle.HIGHEST_PROTOCOL + 1)],
    lambda: setattr(Slotted(), "__class__", KorvelanGraph),
    lambda: setattr(KorvelanGraph(), "__class__", Slotted),
    lambda: type("Sub", (KorvelanGraph,), {}),
])
def test_no_path_but_the_constructors_makes_an_instance(make):
    refusals = "not safe|not a subtype|cannot pickle|__class__ assignment|not an acceptable base"
    with pytest.raises(TypeError, match=refusals):
        make()


@pytest.mark.parametrize("make", [
    lambda: KorvelanGraph.__new__(KorvelanGraph),
    lambda: copyreg.__newobj__(KorvelanGraph),
    lambda: type.__call__(KorvelanGraph),
    lambda: STANDARD.from_adjacency([[]] * 13),
])
def test_every_instance_holds_a_standard_graph(make):
    g = make()
    assert type(g) is KorvelanGraph and g is not STANDARD
    assert (g.num_nodes(), g.num_edges()) == (13, 78)
    assert g.adjacency_list() == STANDARD.adjacency_list()


def test_identity_comparison_and_hashing():
    a, b = KorvelanGraph(), KorvelanGraph()
    assert a != b and not (a == b)
    assert a == a
    assert len({a, b, a}) == 2


def test_type_names():
    assert KorvelanGraph.__name__ == "KorvelanGraph"
    assert KorvelanGraph.__qualname__ == "KorvelanGraph"
    assert KorvelanGraph.__module__ == "builtins"
    assert KorvelanGraph.__bases__ == (object,)


def test_docstrings_and_text_signatures():
    assert KorvelanGraph.__doc__ == (
        "Python wrapper for KorvelanGraph\n\n"
        "Represents the 13-node Korvelan Cube graph with 78 edges.")
    assert KorvelanGraph.__text_signature__ == "()"
    assert KorvelanGraph.from_adjacency.__text_signature__ == "(adjacency)"
    assert KorvelanGraph.from_adjacency.__doc__ == (
        "Create a graph from an adjacency list representation\n\n"
        "Args:\n    adjacency (list of lists): Adjacency list where adjacency[i] contains "
        "neighbors of node i\n\nReturns:\n        KorvelanGraph: A new graph instance")
    for name, doc in [
        ("num_nodes", "Get the number of nodes in the graph"),
        ("num_edges", "Get the number of edges in the graph"),
        ("adjacency_list", "Get the adjacency list representation\n\nReturns:\n"
                           "    list of lists: Adjacency list where result[i] contains "
                           "neighbors of node i"),
    ]:
        method = getattr(KorvelanGraph, name)
        assert method.__doc__ == doc
        assert method.__text_signature__ == "($self)"


def test_from_adjacency_is_static():
    assert isinstance(vars(KorvelanGraph)["from_adjacency"], staticmethod)


def test_freeing_instances_releases_their_type_references():
    before = sys.getrefcount(KorvelanGraph)
    graphs = [KorvelanGraph() for _ in range(50)]
    graphs += [KorvelanGraph.from_adjacency([[]] * 13) for _ in range(50)]
    assert sys.getrefcount(KorvelanGraph) == before + 100
    del graphs
    assert sys.getrefcount(KorvelanGraph) == before
