"""Shared test settings: the soak marker, and the repository's scripts folder on sys.path for the
fd-1 silencer (quiet.py)."""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                "scripts"))


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "soak: long repeated-call test; skipped when KVD_SKIP_SOAK is set (non-empty)")


def pytest_collection_modifyitems(config, items):
    # scripts/devenv always passes the variable through, empty when the caller had none.
    if not os.environ.get("KVD_SKIP_SOAK"):
        return
    skip = pytest.mark.skip(reason="KVD_SKIP_SOAK is set")
    for item in items:
        if "soak" in item.keywords:
            item.add_marker(skip)
