"""Silencing of the process's standard output (file descriptor 1), where QAOA and VQE runs print
their banners and reports. Shared by the tests, the benchmarks and the demo, which put this folder
on sys.path."""

import contextlib
import os
import sys


@contextlib.contextmanager
def quiet_stdout():
    sys.stdout.flush()
    saved = os.dup(1)
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(null, 1)
        yield
    finally:
        os.dup2(saved, 1)
        os.close(saved)
        os.close(null)
