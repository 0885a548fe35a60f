"""The cross-tier digest script: the same lines for any pool size, and a line for every
public name, so that a function or method added later cannot go unchecked across tiers."""
import os
import pathlib
import subprocess
import sys

import velkora_engine as ve

SCRIPT = pathlib.Path(__file__).parents[1] / "tiers" / "public_digest.py"


def digest_lines(threads):
    env = {k: v for k, v in os.environ.items() if k not in ("VELKORA_NUM_THREADS", "OMP_NUM_THREADS")}
    env["VELKORA_NUM_THREADS"] = str(threads)
    result = subprocess.run([sys.executable, str(SCRIPT)], capture_output=True, text=True,
                            env=env, timeout=300)
    assert result.returncode == 0, result.stderr
    return result.stdout.splitlines()


def public_names():
    names = set(ve.__all__)
    for name in ve.__all__:
        if isinstance(cls := getattr(ve, name), type):
            names |= {f"{name}.{attr}" for attr in dir(cls) if not attr.startswith("_")}
    return names


def test_digests_agree_for_any_pool_size_and_cover_every_public_name():
    one, four = digest_lines(1), digest_lines(4)
    assert one[0] == four[0] == f"simd_tier {ve.simd_tier()}"
    assert one[1:] == four[1:]

    labels = [line.split(" ", 1)[0] for line in one[1:]]
    assert len(labels) == len(set(labels)), "every call has its own label"
    called = {label.split("[", 1)[0] for label in labels}
    called |= {name.split(".")[0] for name in called}  # a method call makes an instance
    assert public_names() - called == set()
