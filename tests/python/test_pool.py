"""The process-wide worker pool, each case in a fresh interpreter."""
import os

import pytest

PRELUDE = """
import os, numpy as np, velkora_engine as ve
def threads():
    return len(os.listdir('/proc/self/task'))
def parallel():
    return ve.batch_encode_numpy(np.linspace(0, 1, 64), 256, 5)
"""

POOL_TEXT = "Cannot set thread pool: The global thread pool has already been initialized."


def available_cpus():
    """The CPUs of this process: its affinity mask, limited by a cgroup CPU quota."""
    cpus = len(os.sched_getaffinity(0))
    for path in ("/sys/fs/cgroup/cpu.max",):
        try:
            quota, period = open(path).read().split()
        except (OSError, ValueError):
            continue
        if quota != "max":
            cpus = min(cpus, max(1, int(quota) // int(period)))
    return cpus


def env_with(**settings):
    env = {k: v for k, v in os.environ.items() if k not in ("VELKORA_NUM_THREADS", "OMP_NUM_THREADS")}
    env.update(settings)
    return env


def test_set_num_threads_creates_the_pool_once(fresh):
    out = fresh(PRELUDE + f"""
before = threads()
assert ve.set_num_threads(4) is None
assert threads() == before + 3, (before, threads())  # the caller is the fourth
for n in (1, 4, 100):
    try:
        ve.set_num_threads(n)
    except ValueError as e:
        assert str(e) == {POOL_TEXT!r}, str(e)
    else:
        raise AssertionError("second creation accepted")
assert ve.set_num_threads(0) is None
parallel()
assert threads() == before + 3
print("ok")
""")
    assert out.strip() == "ok"


def test_first_parallel_operation_creates_the_default_pool(fresh):
    out = fresh(PRELUDE + f"""
assert ve.set_num_threads(0) is None and ve.set_num_threads(0) is None
before = threads()
ve.batch_encode_numpy(np.array([]))  # creates the pool even with no rows
created = threads() - before
try:
    ve.set_num_threads(2)
except ValueError as e:
    assert str(e) == {POOL_TEXT!r}
else:
    raise AssertionError("pool could be resized")
print(created)
""", env=env_with(VELKORA_NUM_THREADS="3"))
    assert out.strip() == "2"  # the calling thread is the third


@pytest.mark.parametrize("settings, expected", [
    ({"VELKORA_NUM_THREADS": "5", "OMP_NUM_THREADS": "2"}, 5),
    ({"VELKORA_NUM_THREADS": "junk", "OMP_NUM_THREADS": "2"}, 2),
    ({"OMP_NUM_THREADS": "6"}, 6),
    ({"VELKORA_NUM_THREADS": "0", "OMP_NUM_THREADS": "2"}, "cpus"),
    ({"OMP_NUM_THREADS": "0"}, "cpus"),
    ({}, "cpus"),
])
def test_default_size(fresh, settings, expected):
    out = fresh(PRELUDE + """
before = threads()
parallel()
print(threads() - before)
""", env=env_with(**settings))
    # The calling thread is one of the pool's threads.
    assert int(out) == (available_cpus() if expected == "cpus" else expected) - 1


@pytest.mark.parametrize("settings, warned", [
    ({"VELKORA_NUM_THREADS": "abc"}, "'abc'"),
    ({"VELKORA_NUM_THREADS": "-1", "OMP_NUM_THREADS": "2"}, "'-1'"),
    ({"VELKORA_NUM_THREADS": "1e3"}, "'1e3'"),
    ({"VELKORA_NUM_THREADS": "3"}, None),
    ({"VELKORA_NUM_THREADS": ""}, None),
    ({"OMP_NUM_THREADS": "abc"}, None),
])
def test_ignored_setting_warns_once_when_the_pool_is_created(fresh, settings, warned):
    out = fresh(PRELUDE + """
import warnings
ve.set_num_threads(0)  # creates no pool, so no warning yet
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    parallel(); parallel()
print(len(caught))
for w in caught:
    assert w.category is RuntimeWarning and w.filename == "<string>", w
    print(w.message)
""", env=env_with(**settings))
    if warned is None:
        assert out == "0\n"
    else:
        assert out == f"1\nVELKORA_NUM_THREADS={warned} is not a thread count and was ignored\n"


def test_ignored_setting_as_an_error_fails_the_creating_call_only(fresh):
    out = fresh(PRELUDE + """
import warnings
warnings.simplefilter("error")
try:
    parallel()
except RuntimeWarning as e:
    print(e)
print(parallel().shape)
""", env=env_with(VELKORA_NUM_THREADS="many"))
    assert out == "VELKORA_NUM_THREADS='many' is not a thread count and was ignored\n(64, 4)\n"


def test_results_do_not_depend_on_the_pool_size(fresh):
    outputs = set()
    for n in (1, 2, 7):
        outputs.add(fresh(PRELUDE + f"ve.set_num_threads({n}); print(parallel().tobytes().hex())"))
    assert len(outputs) == 1


def test_pool_keeps_working_after_fork(fresh):
    out = fresh(PRELUDE + """
ve.set_num_threads(4)
expected = parallel()
pid = os.fork()
if pid == 0:
    ok = (parallel() == expected).all()
    os._exit(0 if ok else 1)
_, status = os.waitpid(pid, 0)
assert os.waitstatus_to_exitcode(status) == 0
assert (parallel() == expected).all()
print("ok")
""")
    assert out.strip() == "ok"


@pytest.mark.huge_memory  # up to 65535 threads
def test_huge_requests_are_capped_or_refused_by_the_system(fresh):
    out = fresh(PRELUDE + """
before = threads()
try:
    ve.set_num_threads(100000)
except ValueError as e:
    # The machine may not allow 65535 threads: the system's own text follows the prefix.
    assert str(e).startswith("Cannot set thread pool: "), str(e)
    assert "initialized" not in str(e)
    print("refused")
else:
    print(threads() - before)
""")
    assert out.strip() in ("65534", "refused")


@pytest.mark.parametrize("arg, exc", [(-1, OverflowError), (2.0, TypeError)])
def test_argument_errors(fresh, arg, exc):
    fresh(PRELUDE + f"""
try:
    ve.set_num_threads({arg!r})
except {exc.__name__} as e:
    assert "{exc.__name__}" != "TypeError" or str(e).startswith("argument 'n': ")
else:
    raise AssertionError
""")
