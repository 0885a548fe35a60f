"""Shared timing and reporting for the Python benchmarks.

The machines these run on are noisy, so ours and the peer are sampled in
turn and compared by their medians; a goal line says met or missed, so one run
of `make bench` shows where we stand on the machine at hand."""
import statistics
import time


def interleaved_medians(ours, peer, samples=7, number=1):
    """Median seconds per call of `ours` and `peer`, sampled alternately."""
    t_ours, t_peer = [], []
    for _ in range(samples):
        for fn, out in ((ours, t_ours), (peer, t_peer)):
            start = time.perf_counter()
            for _ in range(number):
                fn()
            out.append((time.perf_counter() - start) / number)
    return statistics.median(t_ours), statistics.median(t_peer)


def report_goal(label, ratio, goal):
    """Prints a ratio (above 1: we are faster, or scale better) against its goal."""
    verdict = "met" if ratio >= goal else "MISSED"
    print(f"  goal {label}: {ratio:.2f}x (goal >= {goal:g}x) {verdict}")
    return ratio >= goal


def json_from_fresh_process(script, **env):
    """Runs Python source `script` in a fresh interpreter with `env` added to
    the environment (worker counts, BLAS threads) and returns the JSON value it
    prints on its last line."""
    import json
    import os
    import subprocess
    import sys

    full_env = dict(os.environ, **{key: str(value) for key, value in env.items()})
    done = subprocess.run([sys.executable, "-c", script], env=full_env,
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"benchmark process failed:\n{done.stderr}")
    return json.loads(done.stdout.strip().splitlines()[-1])
