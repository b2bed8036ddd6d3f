"""The module in the process environments its worker pool and random generators must survive:
fork while the pool's threads linger or sleep, a fork-started multiprocessing pool, thread creation
refused by a process limit and then allowed, a worker count set by KORVELAN_NUM_THREADS or by a
one-processor affinity mask, and the random streams of forked processes.

Each case runs in a fresh interpreter, in a session of its own so that the whole group, forks
included, is killed when it outlives its timeout: a hang fails the test instead of stalling the
suite. The interpreter answers in JSON, and results travel as their JSON text: a float's repr
round-trips, so equal texts mean bit-identical results."""

import functools
import glob
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

import pytest

import _korvelan_kvd_internal as m
from quiet import quiet_stdout

TIMEOUT = 30  # seconds; each case takes well under one, so only a hang reaches it
GRAPH = m.KorvelanGraph()
MODULE_DIR = os.path.dirname(os.path.abspath(m.__file__))
PER_LAYER = 26  # korvelan parameters per layer: a gradient of depth d has 26 * d items
CPUS = len(os.sched_getaffinity(0))  # the pool's default size, as the module counts it

# Run at the top of every fresh interpreter. The runs' banners and reports go to fd 1, so fd 1 is
# sent to /dev/null and the answer is written to a copy of the original.
PRELUDE = r'''
import json, os, sys, traceback, warnings

# The forks here are deliberate, made while the module's worker threads exist.
warnings.filterwarnings("ignore", message="This process .* is multi-threaded",
                        category=DeprecationWarning)
_answer = os.fdopen(os.dup(1), "w")
os.dup2(os.open(os.devnull, os.O_WRONLY), 1)

import _korvelan_kvd_internal as m

g = m.KorvelanGraph()


def text(result):
    return json.dumps(result)


def korvelan(depth, max_iters):
    return text(m.run_vqe(g, depth, max_iters, "korvelan"))


def threads():
    return len(os.listdir("/proc/self/task"))


def forked(work):
    """Runs work() in a forked child that sends its JSON answer up a pipe and exits; returns a
    function that waits for the child and gives the answer."""
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            os.close(r)
            with os.fdopen(w, "w") as out:
                json.dump(work(), out)
            code = 0
        except BaseException:
            traceback.print_exc()
        finally:
            os._exit(code)
    os.close(w)

    def result():
        with os.fdopen(r) as f:
            data = f.read()
        status = os.waitpid(pid, 0)[1]
        if status != 0:
            raise SystemExit(f"forked child ended with wait status {status}")
        return json.loads(data)

    return result


def answer(value):
    json.dump(value, _answer)
    _answer.close()
'''


def run_fresh(body, params=None, env=None, module_dir=MODULE_DIR, **popen):
    """Runs the prelude, then `params` as assignments, then `body` in a fresh interpreter that
    imports the module from `module_dir`, and returns its JSON answer. KORVELAN_NUM_THREADS is
    taken from `env` only (a None value leaves a variable unset)."""
    environ = {k: v for k, v in os.environ.items() if k != "KORVELAN_NUM_THREADS"}
    environ["PYTHONPATH"] = module_dir
    environ.update({k: v for k, v in (env or {}).items() if v is not None})
    assignments = "".join(f"{name} = {value!r}\n" for name, value in (params or {}).items())
    proc = subprocess.Popen([sys.executable, "-s", "-c", PRELUDE + assignments + body],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=environ, cwd=module_dir, start_new_session=True, **popen)
    try:
        out, err = proc.communicate(timeout=TIMEOUT)
        hung = False
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
        hung = True
    if hung:
        pytest.fail(f"no answer within {TIMEOUT} s (a hang); killed it and its forks\n{err}")
    assert proc.returncode == 0, f"exit status {proc.returncode}\n{err}"
    return json.loads(out)


@functools.cache
def korvelan_text(depth, max_iters):
    """The korvelan run computed in this process: it starts from a fixed vector, so every process
    and every worker count must give it bit for bit."""
    with quiet_stdout():
        return json.dumps(m.run_vqe(GRAPH, depth, max_iters, "korvelan"))


# ---- fork ----

@pytest.mark.parametrize("pause", [0.0, 0.3], ids=["workers-lingering", "workers-asleep"])
def test_forked_child_repeats_the_korvelan_run(pause):
    got = run_fresh("""
import time
parent = korvelan(2, 3)
time.sleep(PAUSE)
child = forked(lambda: {"run": korvelan(2, 3), "threads": threads()})
parent_after = korvelan(2, 3)
answer({"parent": parent, "child": child(), "parent_after": parent_after})
""", {"PAUSE": pause})
    expected = korvelan_text(2, 3)
    assert got["parent"] == expected
    assert got["child"]["run"] == expected
    assert got["parent_after"] == expected
    # The child started workers of its own: it has more than the forking thread.
    assert 2 <= got["child"]["threads"] <= min(CPUS, 2 * PER_LAYER) + 1


def test_fork_context_pool_workers_repeat_the_korvelan_run():
    got = run_fresh("""
import multiprocessing

def work(_):
    return korvelan(2, 3)

parent = korvelan(2, 3)
with multiprocessing.get_context("fork").Pool(2) as pool:
    runs = pool.map_async(work, range(4), chunksize=1).get(TIMEOUT)
answer({"parent": parent, "workers": runs})
""", {"TIMEOUT": TIMEOUT / 2})
    expected = korvelan_text(2, 3)
    assert got["parent"] == expected
    assert got["workers"] == [expected] * 4


@pytest.mark.parametrize("kind", ["maxcut", "vqe"])
def test_parent_and_forked_siblings_draw_different_streams(kind):
    got = run_fresh("""
DRAWS = {"maxcut": lambda: text(m.solve_maxcut_qaoa_advanced(g, 1, 2)),
         "vqe": lambda: m.run_vqe(g, 1, 1, "hardware_efficient")["ground_state_energy"]}
draw = DRAWS[KIND]

def draws():
    return {"random": draw(), "seeded": text(m.solve_maxcut_qaoa_advanced(g, 1, 2, seed=7))}

# The parent's generator is seeded and used before the forks, so a child that kept it would
# continue the parent's stream.
draw()
siblings = [forked(draws) for _ in range(2)]
answer([draws()] + [s() for s in siblings])
""", {"KIND": kind})
    assert len(got) == 3
    # Unseeded maxcut dicts (angles, shots and residues) and random-start energies practically
    # never repeat between independent streams.
    assert len({d["random"] for d in got}) == 3, got
    with quiet_stdout():
        seeded = json.dumps(m.solve_maxcut_qaoa_advanced(GRAPH, 1, 2, seed=7))
    assert [d["seeded"] for d in got] == [seeded] * 3


# ---- thread creation refused by RLIMIT_NPROC ----

def idle_uid():
    """A uid that no process has, so that a process limit counts only the run's own threads."""
    used = set()
    for path in glob.glob("/proc/[0-9]*/status"):
        try:
            with open(path) as f:
                used.update(int(x) for line in f if line.startswith("Uid:")
                            for x in line.split()[1:])
        except (OSError, ValueError):
            pass
    start = 50000 + os.getpid() % 10000
    return next(u for u in range(start, start + 10000) if u not in used)


@pytest.fixture(scope="module")
def readable_module_dir():
    """A copy of the module in a directory any user can read."""
    path = tempfile.mkdtemp(prefix="kvd-module-")
    try:
        os.chmod(path, 0o755)
        copy = shutil.copy(m.__file__, path)
        os.chmod(copy, 0o755)
        yield path
    finally:
        shutil.rmtree(path)


LIMIT_BODY = """
import resource
first = korvelan(1, 2)
threads_first = threads()
soft, hard = resource.getrlimit(resource.RLIMIT_NPROC)
resource.setrlimit(resource.RLIMIT_NPROC, (hard, hard))
second = korvelan(1, 2)
answer({"soft": soft, "first": first, "threads_first": threads_first,
        "second": second, "threads_second": threads()})
"""


# (process limit, KORVELAN_NUM_THREADS or None, pool size). The first map starts what the limit
# lets it: with 1 process no worker at all, so the caller runs the items itself; with 4, 3 of the
# 8 workers. Once the limit is lifted, the next map starts the missing workers.
LIMIT_CASES = [
    pytest.param(1, None, CPUS, id="no-worker-startable"),
    pytest.param(4, "8", 8, id="3-of-8-workers-startable"),
]


@pytest.mark.skipif(os.geteuid() != 0,
                    reason="RLIMIT_NPROC binds only an unprivileged user; switching needs root")
@pytest.mark.parametrize("limit, num_threads, size", LIMIT_CASES)
def test_refused_threads_leave_the_map_to_the_started_workers(readable_module_dir, limit,
                                                             num_threads, size):
    hard = resource.getrlimit(resource.RLIMIT_NPROC)[1]
    if hard != resource.RLIM_INFINITY and hard < 64:
        pytest.skip(f"the hard process limit {hard} leaves no room to lift the soft one")
    uid = idle_uid()
    got = run_fresh(LIMIT_BODY, env={"KORVELAN_NUM_THREADS": num_threads},
                    module_dir=readable_module_dir, user=uid, group=uid, extra_groups=[],
                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NPROC, (limit, hard)))
    expected = korvelan_text(1, 2)
    assert got["soft"] == limit
    assert got["threads_first"] == limit  # the limit held: the process has all it allows
    assert got["first"] == expected
    assert got["second"] == expected
    assert got["threads_first"] < got["threads_second"] <= min(size, PER_LAYER) + 1


# ---- the worker count ----

def one_processor():
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})


# (KORVELAN_NUM_THREADS, pinned to one processor, pool size). A value that is not a positive
# integer of at most six digits is ignored; the setting wins over the affinity mask.
COUNT_CASES = [
    pytest.param("1", False, 1, id="1"),
    pytest.param("2", False, 2, id="2"),
    pytest.param("8", False, 8, id="8"),
    pytest.param("1000", False, 1000, id="1000"),
    pytest.param(None, False, CPUS, id="unset"),
    pytest.param("", False, CPUS, id="empty-ignored"),
    pytest.param("0", False, CPUS, id="zero-ignored"),
    pytest.param("-2", False, CPUS, id="negative-ignored"),
    pytest.param("4x", False, CPUS, id="not-a-number-ignored"),
    pytest.param("1234567", False, CPUS, id="seven-digits-ignored"),
    pytest.param(None, True, 1, id="one-processor"),
    pytest.param("3", True, 3, id="3-on-one-processor"),
]


@pytest.mark.parametrize("num_threads, pinned, size", COUNT_CASES)
def test_worker_count_follows_setting_and_map_sizes(num_threads, pinned, size):
    got = run_fresh("""
runs = []
for depth, max_iters in [(1, 2), (2, 3)]:
    runs.append({"run": korvelan(depth, max_iters), "threads": threads()})
answer({"processors": len(os.sched_getaffinity(0)), "runs": runs})
""", env={"KORVELAN_NUM_THREADS": num_threads}, preexec_fn=one_processor if pinned else None)
    assert got["processors"] == (1 if pinned else CPUS)
    largest_map = 0
    for (depth, max_iters), run in zip([(1, 2), (2, 3)], got["runs"], strict=True):
        assert run["run"] == korvelan_text(depth, max_iters)
        # A fresh interpreter has one thread; the workers come on top, at least one, never more
        # than the pool size or the largest map so far has items.
        largest_map = max(largest_map, PER_LAYER * depth)
        assert 2 <= run["threads"] <= min(size, largest_map) + 1, (depth, run["threads"])
