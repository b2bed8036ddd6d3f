"""The fd-1 silencer that the tests, the benchmarks and the demo share."""

import os
import subprocess
import sys

import pytest
import quiet
from quiet import quiet_stdout


def test_writes_to_fd_1_inside_the_block_are_dropped(capfd):
    os.write(1, b"before\n")
    with quiet_stdout():
        os.write(1, b"inside\n")
    os.write(1, b"after\n")
    assert capfd.readouterr().out == "before\nafter\n"


def test_python_output_written_before_the_block_is_kept():
    # A real pipe on fd 1, so sys.stdout buffers: what was pending when the block began must not
    # be flushed into the silenced fd, while what is written inside is dropped.
    code = (
        "import sys\n"
        "from quiet import quiet_stdout\n"
        "sys.stdout.write('pending ')\n"
        "with quiet_stdout():\n"
        "    sys.stdout.write('inside ')\n"
        "    sys.stdout.flush()\n"
        "sys.stdout.write('after')\n"
    )
    env = dict(os.environ, PYTHONPATH=os.path.dirname(quiet.__file__))
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                          check=True)
    assert done.stdout == "pending after"


def test_fd_1_comes_back_after_an_exception_without_leaking_descriptors(capfd):
    open_before = sorted(os.listdir("/proc/self/fd"))
    with pytest.raises(ValueError):
        with quiet_stdout():
            raise ValueError("in the block")
    os.write(1, b"restored\n")
    assert capfd.readouterr().out == "restored\n"
    assert sorted(os.listdir("/proc/self/fd")) == open_before
