"""The ```python blocks of README.md, each a doctest session.

Run as a script, writes the code of each block (its expected output as
comments) as one module into the folder given, for mypy to check."""
import doctest
import pathlib
import re
import sys

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
FENCE = re.compile(r"^( *)```python\n(.*?)^\1```$", re.S | re.M)


def blocks():
    """(line of the opening fence, the block's text without its indent), in order."""
    text = README.read_text()
    for match in FENCE.finditer(text):
        indent = len(match[1])
        body = "".join(line[indent:] for line in match[2].splitlines(keepends=True))
        yield text.count("\n", 0, match.start()) + 1, body


if __name__ == "__main__":
    folder = pathlib.Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.glob("readme_line*.py"):
        old.unlink()
    for line, body in blocks():
        (folder / f"readme_line{line}.py").write_text(doctest.script_from_examples(body))
