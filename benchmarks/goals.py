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


def json_from_child(argv, threads=None):
    """Runs this interpreter on `argv` in a fresh process whose worker pool has
    `threads` workers (None: the pool's default, one per CPU) and returns the
    child's last line of output read as JSON. The pool size is fixed per
    process, so a scaling row compares two such children."""
    import json
    import os
    import subprocess
    import sys

    env = {k: v for k, v in os.environ.items() if k not in ("VELKORA_NUM_THREADS", "OMP_NUM_THREADS")}
    if threads is not None:
        env["VELKORA_NUM_THREADS"] = str(threads)
    out = subprocess.run([sys.executable, *argv], env=env, check=True, capture_output=True, text=True)
    return json.loads(out.stdout.strip().splitlines()[-1])
