import ast
import subprocess
import sys
import textwrap

import pytest


def run_fresh(code, env=None):
    """Runs `code` in a fresh interpreter (process-wide state such as the worker
    pool starts absent) and returns its stdout; fails the test on a non-zero exit."""
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True, text=True, env=env, timeout=300,
    )
    if result.returncode != 0:
        pytest.fail(f"subprocess failed ({result.returncode}):\n{result.stdout}\n{result.stderr}")
    return result.stdout


@pytest.fixture
def fresh():
    return run_fresh


def pytest_configure(config):
    config.addinivalue_line(
        "markers",
        "huge_memory: asks for memory that cannot be had (2**61 bytes and more, a layer or "
        "result beyond the machine) or for tens of thousands of threads, and expects "
        "MemoryError or a clean refusal; skipped under AddressSanitizer, whose allocator "
        "aborts the process on a failed operator new instead of raising, whose shadow "
        "memory rules out an address-space cap, and whose per-thread shadow runs out long "
        "before the system's thread limit")


CAPPED_CALL = """
import resource, time
import numpy as np
import velkora_engine as ve

def mapped_bytes():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

cap = mapped_bytes() + {headroom}
resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.perf_counter()
try:
    {call}
    outcome = "returned"
except BaseException as error:
    outcome = type(error).__name__ + ": " + str(error)
seconds = time.perf_counter() - start
touched = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024
print(repr((outcome, seconds, touched)))
"""


def run_capped(call, headroom=2 << 30, timeout=60):
    """Runs the statement `call` in a fresh interpreter (velkora_engine as ve, numpy as np)
    whose address space is capped `headroom` bytes above what it maps before the call.
    Returns (outcome, seconds, MiB of memory touched by the call): outcome is "returned"
    or "ExceptionName: text"."""
    result = subprocess.run(
        [sys.executable, "-c", CAPPED_CALL.format(headroom=headroom, call=call)],
        capture_output=True, text=True, timeout=timeout,
    )
    if result.returncode != 0:
        pytest.fail(f"capped call {call!r} failed ({result.returncode}):\n{result.stderr}")
    return ast.literal_eval(result.stdout.strip().splitlines()[-1])


@pytest.fixture
def capped():
    return run_capped
