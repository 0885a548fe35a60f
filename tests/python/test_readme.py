"""The README's Python blocks, run as a user would run them.

Every ```python block of README.md is a doctest session: `>>> ` lines are run,
and the lines under one are the output it must print (doctest's ELLIPSIS:
"..." stands for any text). Each block runs alone in a fresh interpreter, so
it imports what it uses and no block depends on the worker pool's state that
another left behind."""
import doctest
import subprocess
import sys

import pytest

from readme_blocks import blocks

RUN_BLOCK = """
import doctest, sys
text, line = sys.stdin.read(), int(sys.argv[1])
test = doctest.DocTestParser().get_doctest(text, {}, f"README.md block at line {line}", "README.md", line)
runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
runner.run(test)
sys.exit(1 if runner.failures else 0)
"""


BLOCKS = list(blocks())


def test_every_python_block_is_a_session():
    assert BLOCKS
    for line, body in BLOCKS:
        examples = doctest.DocTestParser().get_examples(body)
        assert examples, f"README.md:{line}: a python block without >>> lines"
        # No code outside the session: every non-blank line is an example's
        # source or its expected output.
        covered = sum(e.source.count("\n") + e.want.count("\n") for e in examples)
        assert covered == sum(1 for text in body.splitlines() if text.strip()), \
            f"README.md:{line}: lines outside >>> examples and their output"


@pytest.mark.parametrize("line, body", BLOCKS, ids=[f"line{line}" for line, _ in BLOCKS])
def test_block_prints_what_the_readme_shows(line, body):
    result = subprocess.run([sys.executable, "-c", RUN_BLOCK, str(line)], input=body,
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
