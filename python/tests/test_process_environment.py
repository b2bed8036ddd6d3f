"""The module in the process environments its worker pool and random generators must survive:
fork while the pool's threads linger or sleep, a fork-started multiprocessing pool, thread creation
refused by a process limit and then allowed, a worker count set by KORVELAN_NUM_THREADS or by a
one-processor affinity mask, the random streams of forked processes, memory exhausted by an
address-space limit, signals that the application's own masks steer, and the workers' names.

Each case runs in a fresh interpreter, in a session of its own so that the whole group, forks
included, is killed when it outlives its timeout: a hang fails the test instead of stalling the
suite. The interpreter answers in JSON, and results travel as their JSON text: a float's repr
round-trips, so equal texts mean bit-identical results."""

import concurrent.futures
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
import json, os, sys, threading, traceback, warnings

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


def vm_size():
    """The process's address space in use, in bytes: the base of an address-space limit."""
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))


def tasks():
    """The process's threads, each as its name, its blocked-signal mask and whether it is the
    process's main thread."""
    found = []
    for tid in os.listdir("/proc/self/task"):
        with open(f"/proc/self/task/{tid}/status") as f:
            fields = dict(line.rstrip("\n").partition(":\t")[::2] for line in f)
        found.append({"name": fields["Name"], "blocked": int(fields["SigBlk"], 16),
                      "main": int(tid) == os.getpid()})
    return found


def worker_names():
    return sorted((t["name"] for t in tasks() if not t["main"]), key=lambda n: (len(n), n))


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


def on_caller(work):
    """Runs work() on the main thread, or with CALLER "thread" on a Python thread started while
    memory is plentiful (its stack needs some), so that its first call into the module is made
    under a limit that work() sets."""
    if CALLER == "thread":
        caller = threading.Thread(target=work)
        caller.start()
        caller.join()
    else:
        work()


def answer(value):
    json.dump(value, _answer)
    _answer.close()
'''


def run_interpreter(body, params=None, env=None, module_dir=MODULE_DIR, stack=None, **popen):
    """Runs the prelude, then `params` as assignments, then `body` in a fresh interpreter that
    imports the module from `module_dir`, and returns its exit status (None if it hung: then it and
    its forks were killed), standard output and standard error. KORVELAN_NUM_THREADS is taken from
    `env` only (a None value leaves a variable unset). With `stack` (KiB), the interpreter starts
    under that RLIMIT_STACK, which glibc takes as the stack size of the threads it starts; a shell
    sets it just before the exec, as a preexec function is unsafe beside the threads that start
    interpreters side by side."""
    environ = {k: v for k, v in os.environ.items() if k != "KORVELAN_NUM_THREADS"}
    environ["PYTHONPATH"] = module_dir
    environ.update({k: v for k, v in (env or {}).items() if v is not None})
    assignments = "".join(f"{name} = {value!r}\n" for name, value in (params or {}).items())
    command = [sys.executable, "-s", "-c", PRELUDE + assignments + body]
    if stack is not None:
        command = ["sh", "-c", f'ulimit -S -s {stack} && exec "$@"', "sh", *command]
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=environ, cwd=module_dir, start_new_session=True, **popen)
    try:
        out, err = proc.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
        return None, out, err
    return proc.returncode, out, err


def run_fresh(body, params=None, env=None, module_dir=MODULE_DIR, with_stderr=False, **popen):
    """Runs `body` as run_interpreter does and returns its JSON answer (with `with_stderr`, the
    pair of it and the interpreter's standard error); a hang or an exit status other than 0 fails
    the test."""
    status, out, err = run_interpreter(body, params, env, module_dir, **popen)
    if status is None:
        pytest.fail(f"no answer within {TIMEOUT} s (a hang); killed it and its forks\n{err}")
    assert status == 0, f"exit status {status}\n{err}"
    return (json.loads(out), err) if with_stderr else json.loads(out)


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


# ---- memory exhausted by an address-space limit ----

MEMORY_BODY = """
import resource

hard = resource.getrlimit(resource.RLIMIT_AS)[1]
# Filled by index with constant strings, so that under the limit the interpreter allocates next to
# nothing of its own; the results become text only once the limit is lifted.
outcomes = [None] * ROUNDS
results = [None] * ROUNDS
after = [None] * ROUNDS
FILL_SIZES = (1 << 16, 1 << 12, 1 << 9, 1 << 6)
GIVE_BACK_STEPS = (None,) * (GIVE_BACK or 0)

def fill():
    # Takes every block the process can still get, largest first, in chains of pairs (no counter
    # to allocate), then gives back GIVE_BACK blocks of 4 KiB for the run to use.
    chains = [None] * len(FILL_SIZES)
    for k, size in enumerate(FILL_SIZES):
        chain = None
        while True:
            try:
                chain = (bytes(size), chain)
            except MemoryError:
                break
        chains[k] = chain
    for _ in GIVE_BACK_STEPS:
        if chains[1] is not None:
            chains[1] = chains[1][1]
    return chains

def rounds():
    for i in range(ROUNDS):
        resource.setrlimit(resource.RLIMIT_AS, (vm_size() + MARGIN, hard))
        taken = None if GIVE_BACK is None else fill()
        try:
            results[i] = m.run_vqe(g, 2, 3, "korvelan")
            outcomes[i] = "result"
        except MemoryError:
            outcomes[i] = "MemoryError"
        except BaseException as e:
            outcomes[i] = e
        taken = None
        resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
        after[i] = korvelan(2, 3)

# The workers exist and have run, as in a program that called the module before.
m.run_vqe(g, 1, 1, "korvelan")
on_caller(rounds)
answer({"rounds": [o if isinstance(o, str) else repr(o) for o in outcomes],
        "results": [None if r is None else text(r) for r in results],
        "after": after + [korvelan(2, 3)], "threads": threads()})
"""

MEMORY_INTERPRETERS = 8  # per case, run side by side
MEMORY_ROUNDS = 3  # limited runs per interpreter, each followed by one without a limit

# (room above the address space in use, 4 KiB blocks given back after taking every free one or
# None to take none, KORVELAN_NUM_THREADS). The warm-up starts 8 workers, or 26 of 30. With no room
# no new mapping fits; 64 MiB fits one more malloc arena (a thread's first allocation reserves
# that much); 8 MiB and 24 MiB, each plus 256 KiB, fit the stacks of one and of three of the last 4
# of 30 workers, which then start under the limit with next to nothing left. Taking every free
# block makes the run itself fail: with none given back at its first allocations, with 8 (32 KiB)
# partway, with 16 hardly ever.
MEMORY_CASES = [
    pytest.param(0, None, "8", id="no-room"),
    pytest.param(64 << 20, None, "8", id="room-for-an-arena"),
    pytest.param((8 << 20) + (256 << 10), None, "30", id="room-for-a-worker-stack"),
    pytest.param((24 << 20) + (256 << 10), None, "30", id="room-for-3-worker-stacks"),
    pytest.param(0, 0, "8", id="all-taken"),
    pytest.param(0, 8, "8", id="all-taken-32KiB-given-back"),
    pytest.param(0, 16, "8", id="all-taken-64KiB-given-back"),
]


@pytest.mark.parametrize("caller", ["main", "thread"], ids=["main-thread", "python-thread"])
@pytest.mark.parametrize("margin, give_back, num_threads", MEMORY_CASES)
def test_exhausted_memory_is_a_memory_error_and_later_runs_recover(margin, give_back,
                                                                   num_threads, caller):
    expected = korvelan_text(2, 3)
    params = {"MARGIN": margin, "GIVE_BACK": give_back, "CALLER": caller,
              "ROUNDS": MEMORY_ROUNDS}
    with concurrent.futures.ThreadPoolExecutor(CPUS) as pool:
        runs = list(pool.map(
            lambda _: run_fresh(MEMORY_BODY, params, env={"KORVELAN_NUM_THREADS": num_threads},
                                with_stderr=True),
            range(MEMORY_INTERPRETERS)))
    outcomes = []
    for got, err in runs:
        # An internal failure writes a notice to stderr; a poisoned lock would be one.
        assert "poisoned" not in err and "failed at" not in err, err
        for outcome, result in zip(got["rounds"], got["results"], strict=True):
            assert outcome in ("result", "MemoryError"), (outcome, err)
            if outcome == "result":
                assert result == expected
        outcomes += got["rounds"]
        assert got["after"] == [expected] * (MEMORY_ROUNDS + 1)
        # Workers that could not start under the limit were started by a later map.
        assert got["threads"] == int(num_threads) + 1
    if give_back == 0:
        assert "MemoryError" in outcomes  # the limit binds: with nothing free, a run fails


WORKERS_BODY = """
import resource

hard = resource.getrlimit(resource.RLIMIT_AS)[1]
# Filled by index with constant strings, so that under the limit the interpreter allocates next to
# nothing of its own.
ended = [None, None, None]  # how the limited run ended, its result, the run after the limit

def limited_then_lifted():
    resource.setrlimit(resource.RLIMIT_AS, (vm_size() + MARGIN, hard))
    try:
        ended[1] = m.run_vqe(g, DEPTH, MAX_ITERS, "korvelan")
        ended[0] = "result"
    except MemoryError:
        ended[0] = "MemoryError"
    except BaseException as e:
        ended[0] = e
    resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
    ended[2] = korvelan(DEPTH, MAX_ITERS)

on_caller(limited_then_lifted)
answer({"ended": ended[0] if isinstance(ended[0], str) else repr(ended[0]),
        "result": None if ended[1] is None else text(ended[1]), "after": ended[2]})
"""

# A fresh interpreter's first gradient of depth 8 starts up to 208 workers at once, with a pool of
# 1000 and thread stacks of 128 KiB (132 with the guard page, so 27 MiB for all of them). Each
# margin, 4 to 23 MiB, lets only part of them start, and the last ones start with next to nothing
# left; each is tried once on the main thread and once on a Python thread. A worker that needed
# memory of its own to start (such as the C++ runtime's thread-local exception state, which glibc
# allocates on first touch in a loaded module) would end some of these processes: it takes two
# processors or more, and on two about one trial in eight ended so, hence 40 trials.
WORKERS_STACK = 128  # KiB; this bounds the main thread's stack too, and 64 is too little for it
WORKERS_DEPTH = 8
WORKERS_MAX_ITERS = 2
WORKERS_MARGINS = range(4 << 20, 24 << 20, 1 << 20)


def test_workers_starting_at_the_limit_leave_a_memory_error_or_the_result():
    expected = korvelan_text(WORKERS_DEPTH, WORKERS_MAX_ITERS)
    trials = [(caller, margin) for margin in WORKERS_MARGINS for caller in ("main", "thread")]

    def trial(caller, margin):
        params = {"CALLER": caller, "MARGIN": margin, "DEPTH": WORKERS_DEPTH,
                  "MAX_ITERS": WORKERS_MAX_ITERS}
        return run_interpreter(WORKERS_BODY, params, env={"KORVELAN_NUM_THREADS": "1000"},
                               stack=WORKERS_STACK)

    with concurrent.futures.ThreadPoolExecutor(CPUS) as pool:
        ends = list(pool.map(lambda t: trial(*t), trials))
    faults, endings = [], []
    for (caller, margin), (status, out, err) in zip(trials, ends, strict=True):
        where = f"{'main' if caller == 'main' else 'Python'} thread, margin {margin >> 10} KiB"
        # An abort for want of thread-local memory exits with 127; an internal failure writes a
        # notice to stderr.
        if status != 0 or "failed at" in err:
            faults.append(f"{where}: {'a hang' if status is None else f'exit status {status}'}"
                          f"\n{err.strip()[-500:]}")
            continue
        got = json.loads(out)
        endings.append(got["ended"])
        if got["ended"] not in ("result", "MemoryError"):
            faults.append(f"{where}: raised {got['ended']}")
        elif got["ended"] == "result" and got["result"] != expected:
            faults.append(f"{where}: a result that differs from the unlimited run's")
        if got["after"] != expected:
            faults.append(f"{where}: the run after the limit was lifted differs")
    assert not faults, f"{len(faults)} of {len(trials)} trials failed:\n" + "\n".join(faults)
    assert "MemoryError" in endings  # the limit binds: the stacks take what the run needs


RESULT_BODY = """
import resource

hard = resource.getrlimit(resource.RLIMIT_AS)[1]
call = eval("lambda: m." + CALL)
expected = call()
# Filled by index with constant strings, so that under the limit the interpreter allocates next to
# nothing of its own.
outcomes = [None] * len(MARGINS)
errors = [None] * len(MARGINS)
after = [None] * len(MARGINS)

def limited(i, margin):
    resource.setrlimit(resource.RLIMIT_AS, (vm_size() + margin, hard))
    try:
        call()
        outcomes[i] = "result"
    except MemoryError:
        outcomes[i] = "MemoryError"
    except BaseException as e:
        errors[i] = e
    resource.setrlimit(resource.RLIMIT_AS, (hard, hard))

for i, margin in enumerate(MARGINS):
    limited(i, margin)
    after[i] = call() == expected
answer({"outcomes": [o if e is None else repr(e) for o, e in zip(outcomes, errors)],
        "after": after})
"""

# A walk of 100,000 steps evolves its states in place but builds lists of 1.3 million floats (about
# 50 MB), so a limit a few MiB above the address space in use runs out while the result dict and
# its lists are built, and a wider one lets the whole call through.
RESULT_CASES = [
    pytest.param("run_quantum_walk(g, [0], 10000.0, 0.1)",
                 [0, 256 << 10, 1 << 20, 2 << 20, 8 << 20, 32 << 20, 256 << 20], id="walk-1e5"),
    pytest.param("run_quantum_walk(g, [0, 5, 12], 1000.0, 0.01)",
                 [0, 1 << 20, 4 << 20, 16 << 20, 256 << 20], id="walk-3-sources-1e5"),
]


@pytest.mark.parametrize("call, margins", RESULT_CASES)
def test_memory_running_out_while_the_result_is_built_is_a_memory_error(call, margins):
    got, err = run_fresh(RESULT_BODY, {"CALL": call, "MARGINS": margins}, with_stderr=True)
    # Nothing printed: neither an internal failure's notice nor the interpreter's error.
    assert err == ""
    assert all(o in ("result", "MemoryError") for o in got["outcomes"]), got["outcomes"]
    assert "MemoryError" in got["outcomes"] and got["outcomes"][-1] == "result", got["outcomes"]
    assert got["after"] == [True] * len(margins)


# ---- signals ----

# Asynchronous signals a worker must never take: the application's masks choose the thread.
ASYNC_SIGNALS = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGUSR1,
                 signal.SIGUSR2, signal.SIGALRM, signal.SIGCHLD]
ASYNC_MASK = sum(1 << (s - 1) for s in ASYNC_SIGNALS)


@pytest.mark.parametrize("workers_first", [False, True],
                         ids=["blocked-before-the-workers-start", "blocked-once-workers-exist"])
def test_sigwait_receives_the_signal_the_application_blocks(workers_first):
    # Workers that took SIGTERM with its default action would end the process (exit 143).
    got = run_fresh("""
import signal
if WORKERS_FIRST:
    korvelan(1, 1)
threads_when_blocked = threads()
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
run = korvelan(2, 3)
os.kill(os.getpid(), signal.SIGTERM)
answer({"run": run, "signal": int(signal.sigwait({signal.SIGTERM})),
        "threads_when_blocked": threads_when_blocked})
""", {"WORKERS_FIRST": workers_first}, env={"KORVELAN_NUM_THREADS": "8"})
    assert got == {"run": korvelan_text(2, 3), "signal": int(signal.SIGTERM),
                   "threads_when_blocked": 9 if workers_first else 1}


def test_workers_block_asynchronous_signals_and_the_caller_keeps_its_mask():
    got = run_fresh("""
parent = korvelan(2, 3)
child = forked(lambda: {"run": korvelan(2, 3), "tasks": tasks()})
answer({"parent": {"run": parent, "tasks": tasks()}, "child": child()})
""", env={"KORVELAN_NUM_THREADS": "3"})
    for process in ("parent", "child"):
        assert got[process]["run"] == korvelan_text(2, 3)
        tasks = got[process]["tasks"]
        [main] = [t for t in tasks if t["main"]]
        workers = [t for t in tasks if t["name"].startswith("kvd-worker-")]
        assert len(workers) == 3 == len(tasks) - 1, (process, tasks)
        # Nothing was blocked by the test, so starting workers must leave the caller's mask alone.
        assert main["blocked"] & ASYNC_MASK == 0, (process, hex(main["blocked"]))
        for worker in workers:
            assert worker["blocked"] & ASYNC_MASK == ASYNC_MASK, (process, worker["name"],
                                                                  hex(worker["blocked"]))


def test_python_signal_handler_runs_on_the_main_thread_once_workers_exist():
    got = run_fresh("""
import signal, threading
on_main = []
handled = threading.Event()

def handler(signum, frame):
    on_main.append(threading.current_thread() is threading.main_thread())
    handled.set()

signal.signal(signal.SIGUSR1, handler)
run = korvelan(2, 3)
os.kill(os.getpid(), signal.SIGUSR1)
handled.wait(WAIT)
answer({"run": run, "on_main": on_main, "after": korvelan(2, 3)})
""", {"WAIT": TIMEOUT / 3})
    expected = korvelan_text(2, 3)
    assert got == {"run": expected, "on_main": [True], "after": expected}


# ---- the workers' names ----

# (KORVELAN_NUM_THREADS, runs, workers after each run). A 26-item map starts 26 of 30 workers and
# the 52-item one the other 4, numbered on from there.
NAME_CASES = [
    pytest.param("3", [(2, 3)], [3], id="3-workers"),
    pytest.param("30", [(1, 2), (2, 3)], [26, 30], id="30-workers-started-by-two-maps"),
]


@pytest.mark.parametrize("num_threads, runs, counts", NAME_CASES)
def test_workers_are_numbered_from_1_in_each_process(num_threads, runs, counts):
    got = run_fresh("""
def named_runs():
    names = []
    for depth, max_iters in RUNS:
        korvelan(depth, max_iters)
        names.append(worker_names())
    return names

parent = named_runs()
child = forked(named_runs)
answer({"parent": parent, "child": child(), "parent_after": named_runs()})
""", {"RUNS": runs}, env={"KORVELAN_NUM_THREADS": num_threads})
    expected = [[f"kvd-worker-{i}" for i in range(1, n + 1)] for n in counts]
    assert got["parent"] == expected
    # The forked child starts workers of its own and numbers them from 1 again.
    assert got["child"] == expected
    # The parent kept its workers and their names.
    assert got["parent_after"] == [expected[-1]] * len(runs)
