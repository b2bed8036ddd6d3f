"""scripts/devenv's choice of the host: a host runs the command itself only when it has everything
the Makefile's targets need, and KVD_ENV=host names what it lacks. The tests run inside the build
environment, which has it all, so taking one program away must be noticed."""

import os
import subprocess

import pytest

CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEVENV = os.path.join(CHECKOUT, "scripts", "devenv")
PATH_WITHOUT = os.path.join(CHECKOUT, "scripts", "path-without")


@pytest.mark.parametrize("hidden, lacks", [(None, None), ("ninja", "Ninja"), ("cmake", "CMake")])
def test_host_mode_runs_on_a_ready_host_and_names_what_is_missing(hidden, lacks, tmp_path):
    env = {k: v for k, v in os.environ.items() if k != "KVD_INSIDE"}
    env["KVD_ENV"] = "host"
    if hidden:
        subprocess.run([PATH_WITHOUT, str(tmp_path), hidden], check=True)
        env["PATH"] = str(tmp_path)
    proc = subprocess.run([DEVENV, "run", "echo", "ran on the host"], cwd=CHECKOUT, env=env,
                          capture_output=True, text=True, timeout=60)
    if lacks is None:
        assert (proc.returncode, proc.stdout, proc.stderr) == (0, "ran on the host\n", "")
    else:
        assert proc.returncode == 2 and proc.stdout == ""
        assert proc.stderr == f"devenv: KVD_ENV=host, but the host lacks: {lacks}\n"
