"""Hostile-object fuzz: every public callable, every parameter, every variant of
its kind (see hostile_objects.py), one child process per class (and one for the
module functions); a child that dies names its case.

VELKORA_FUZZ_EXAMPLES sets the number of random multi-parameter cases per
callable (default 3) and VELKORA_FUZZ_SEED their seed (default 0)."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

from hostile_objects import CATALOGUE, huge_cases, owners

HERE = Path(__file__).parent
EXAMPLES = int(os.environ.get("VELKORA_FUZZ_EXAMPLES", "3"))
SEED = int(os.environ.get("VELKORA_FUZZ_SEED", "0"))
ADDRESS_SPACE = 4 * 2**30


def run_child(code, timeout):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [str(HERE), os.environ.get("PYTHONPATH")])))
    try:
        result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                                env=env, timeout=timeout)
    except subprocess.TimeoutExpired as exc:
        lines = (exc.stdout or b"").decode(errors="replace").splitlines()
        pytest.fail(f"timed out after {timeout} s in {lines[-1] if lines else 'start-up'}")
    lines = result.stdout.splitlines()
    faults = [line for line in lines if line.startswith("FAULT")]
    if result.returncode != 0 or not lines or lines[-1] != "DONE":
        last = next((line for line in reversed(lines) if line.startswith("CASE")), "start-up")
        pytest.fail(f"exit {result.returncode} in {last}\n" + "\n".join(faults) +
                    f"\n{result.stderr[-3000:]}")


GROUPS = owners()


@pytest.mark.parametrize("owner", GROUPS)
def test_hostile_arguments(owner):
    run_child(f"import hostile_objects as h; "
              f"h.run_batch({GROUPS[owner]}, {SEED}, {EXAMPLES}, {ADDRESS_SPACE})", timeout=600)


HUGE = {owner: [i for i in indices if any(True for _ in huge_cases(CATALOGUE[i]))]
        for owner, indices in GROUPS.items()}


@pytest.mark.huge_memory
@pytest.mark.parametrize("owner", [owner for owner in HUGE if HUGE[owner]])
def test_huge_valid_sizes_under_an_address_space_cap(owner):
    run_child(f"import hostile_objects as h; h.run_huge_batch({HUGE[owner]}, {ADDRESS_SPACE})",
              timeout=600)
