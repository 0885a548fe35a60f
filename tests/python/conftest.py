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
