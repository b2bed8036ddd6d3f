"""The worker pool's threads never make the C++ runtime's thread-local block, neither in ordinary
gradients nor in gradients whose cache runs out of memory on a worker. Where the runtime is loaded
with the module, as in Python, glibc makes that block on a thread's first touch (a throw, a catch)
and ends the process when it has no memory for it, so a worker must never need it.

The test-only module _kvd_worker_probe runs the gradients and asks each worker, through glibc's
dl_iterate_phdr, whether its thread has the block. Each case runs in a fresh interpreter, since a
touched block stays for the thread's life."""

import json
import os
import subprocess
import sys

import _korvelan_kvd_internal as m

MODULE_DIR = os.path.dirname(os.path.abspath(m.__file__))


def runtime_state(mode):
    code = ("import json, _kvd_worker_probe as probe\n"
            f"print(json.dumps(probe.worker_runtime_state({mode!r})))")
    environ = {k: v for k, v in os.environ.items() if k != "KORVELAN_NUM_THREADS"}
    environ["PYTHONPATH"] = MODULE_DIR
    proc = subprocess.run([sys.executable, "-s", "-c", code], capture_output=True, text=True,
                          env=environ, cwd=MODULE_DIR, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert proc.stderr == ""  # no failure notice from any thread
    return json.loads(proc.stdout)


def test_workers_never_make_the_runtimes_thread_local_block():
    state = runtime_state("plain")
    # Every worker of the pool was asked, after gradients that failed on a worker and ones that
    # went well.
    assert state["workers"] >= 1 and state["seen"] == state["workers"], state
    assert state["made"] == 0, state
    assert state["allocations"] > 10 and 2 * state["failed"] >= state["trials"], state
    assert state["recovered"] == state["trials"], state
    # The calling thread made its block on entry, and the look finds it there.
    assert state["caller_made"] is True


def test_the_look_finds_the_block_on_workers_that_touched_it():
    state = runtime_state("touch")
    assert state["seen"] == state["workers"] and state["made"] == state["workers"], state
