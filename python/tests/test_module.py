"""The module's import, attributes, repeated init, sub-interpreters and exported symbols."""

import ctypes
import importlib
import os
import shutil
import subprocess
import sys

import pytest

import _korvelan_kvd_internal as m

FUNCTIONS = [
    "run_quantum_walk",
    "solve_maxcut_qaoa",
    "run_vqe",
    "quantum_walk_centrality",
    "quantum_walk_anomaly_score",
    "quantum_walk_connectivity",
    "solve_maxcut_qaoa_advanced",
]
PRESENT = [name for name in FUNCTIONS if name in vars(m)]


def test_all_lists_the_added_names_in_order():
    assert m.__all__ == ["KorvelanGraph", *PRESENT, "__version__", "__doc__"]
    for name in m.__all__:
        assert hasattr(m, name)


@pytest.mark.xfail(len(PRESENT) < len(FUNCTIONS), reason="module functions not all built yet",
                   strict=True)
def test_all_holds_every_function():
    assert m.__all__ == ["KorvelanGraph", *FUNCTIONS, "__version__", "__doc__"]


def test_version_and_doc():
    assert m.__version__ == "0.1.0"
    assert m.__doc__ == "Korvelan Kvedrin - High-performance quantum computing in Python"
    assert m.__name__ == "_korvelan_kvd_internal"


def test_functions_are_builtins_bound_to_the_module():
    for name in PRESENT:
        function = getattr(m, name)
        assert type(function).__name__ == "builtin_function_or_method"
        assert function.__self__ is m
        assert function.__module__ == "_korvelan_kvd_internal"
        assert function.__name__ == name


def test_class_is_the_first_attribute():
    assert m.KorvelanGraph.__name__ == "KorvelanGraph"
    assert list(vars(m)).index("KorvelanGraph") < list(vars(m)).index("__version__")


def test_second_init_returns_the_same_module():
    init = ctypes.PyDLL(m.__file__).PyInit__korvelan_kvd_internal
    init.restype = ctypes.py_object
    assert init() is m
    assert init() is m
    assert m.__all__.count("KorvelanGraph") == 1


def test_fresh_import_after_removal_gives_the_same_working_module():
    try:
        del sys.modules["_korvelan_kvd_internal"]
        again = importlib.import_module("_korvelan_kvd_internal")
        assert again is m
        assert repr(again.KorvelanGraph()) == "KorvelanGraph(nodes=13, edges=78)"
        assert again.__all__.count("KorvelanGraph") == 1
    finally:
        sys.modules["_korvelan_kvd_internal"] = m


OWN_REFUSAL = "_korvelan_kvd_internal does not support sub-interpreters"
# Lets a single-phase module's own init run in an isolated interpreter, where the import system
# refuses such a module by itself otherwise.
NO_IMPORT_SYSTEM_CHECK = "import _imp\n_imp._override_multi_interp_extensions_check(-1)\n"


@pytest.mark.parametrize("config, preamble, message", [
    ("legacy", "", OWN_REFUSAL),
    ("isolated", NO_IMPORT_SYSTEM_CHECK, OWN_REFUSAL),
    ("default", NO_IMPORT_SYSTEM_CHECK, OWN_REFUSAL),
    ("isolated", "", "module _korvelan_kvd_internal does not support"),
])
def test_import_in_a_sub_interpreter_fails_with_import_error(config, preamble, message):
    interpreters = pytest.importorskip("_interpreters")
    directory = os.path.dirname(m.__file__)
    interp = interpreters.create(config)
    try:
        failure = interpreters.exec(interp, f"{preamble}import sys\n"
                                            f"sys.path.insert(0, {directory!r})\n"
                                            "import _korvelan_kvd_internal\n")
        assert failure is not None, "the sub-interpreter imported the module"
        assert failure.type.__name__ == "ImportError"
        assert failure.msg.startswith(message)
    finally:
        interpreters.destroy(interp)
    assert repr(m.KorvelanGraph()) == "KorvelanGraph(nodes=13, edges=78)"


@pytest.mark.skipif(shutil.which("nm") is None, reason="nm is not available")
def test_init_is_the_only_exported_symbol():
    out = subprocess.run(["nm", "-D", "--defined-only", m.__file__], check=True,
                         capture_output=True, text=True).stdout
    symbols = [line.split()[-1] for line in out.splitlines() if line.strip()]
    assert symbols == ["PyInit__korvelan_kvd_internal"]
