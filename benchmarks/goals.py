"""Shared timing and reporting for the Python benchmarks.

The machines these run on are noisy, so ours and the peer are sampled in
turn and compared by their medians; a goal line says met or missed, so one run
of `make bench` shows where we stand on the machine at hand."""
import os
import statistics
import time


def processor_model():
    """The processor's model name as the kernel reports it."""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown processor"


def machine_line(title):
    """One heading line naming what a benchmark's figures were measured on:
    the processor model, the SIMD tier the module dispatches to, the CPUs."""
    import velkora_engine as ve

    line = f"{title}: {processor_model()}, simd tier {ve.simd_tier()}, {os.cpu_count()} CPUs"
    print(line)
    return line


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


def report_sides(name, seconds, goals):
    """One line of each side's seconds per call, then ours (the side named
    "ours") against each peer named in `goals` with its goal."""
    print(f"{name:44} " + "  ".join(f"{side} {t * 1e3:9.3f} ms" for side, t in seconds.items()))
    for peer, goal in goals.items():
        report_goal(f"{name} vs {peer}", seconds[peer] / seconds["ours"], goal)


def subprocess_scaling(setup, call, threads=(1, 8), rounds=3, samples=7, number=1):
    """Seconds per `call` for each worker count in `threads`, every count in its
    own fresh process (VELKORA_NUM_THREADS) so the pool size is the only
    difference. The processes take turns, `rounds` times, each reporting the
    median of `samples` after two warm-up calls; the result per count is the
    median over its rounds."""
    script = timing_script(setup, call, samples, number)
    seconds = {n: [] for n in threads}
    for _ in range(rounds):
        for n in threads:
            seconds[n].append(json_from_fresh_process(script, VELKORA_NUM_THREADS=n))
    return {n: statistics.median(v) for n, v in seconds.items()}


def timing_script(setup, call, samples=7, number=1):
    """Python source that runs `setup`, two warm-up calls of the expression
    `call`, and prints the median seconds per call as JSON."""
    return (
        "import json\n"
        "from goals import median_call_seconds\n"
        f"{setup}\n"
        f"for _ in range(2): {call}\n"
        f"print(json.dumps(median_call_seconds(lambda: {call}, {samples}, {number})))\n"
    )


def json_from_fresh_process(script, **env):
    """Runs Python source `script` in a fresh interpreter with `env` added to
    the environment (worker counts, BLAS threads) and returns the JSON value it
    prints on its last line."""
    import json
    import os
    import subprocess
    import sys

    full_env = dict(os.environ, **{key: str(value) for key, value in env.items()})
    # The script may import these helpers.
    here = os.path.dirname(os.path.abspath(__file__))
    full_env["PYTHONPATH"] = os.pathsep.join(filter(None, [here, os.environ.get("PYTHONPATH")]))
    done = subprocess.run([sys.executable, "-c", script], env=full_env,
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"benchmark process failed:\n{done.stderr}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def median_call_seconds(fn, samples=7, number=1):
    """Median seconds per call of `fn` over `samples` timings of `number` calls."""
    times = []
    for _ in range(samples):
        start = time.perf_counter()
        for _ in range(number):
            fn()
        times.append((time.perf_counter() - start) / number)
    return statistics.median(times)


def alternating_fresh_processes(scripts, rounds=3, **env):
    """Seconds per call for each named Python source in `scripts`, each run in
    its own fresh interpreter (`env` added) and printing its median seconds as
    JSON on its last line. For sides that keep threads of their own (a pool,
    an OpenMP team that spins after a loop), sharing a process would let one
    side's idle threads take the CPUs from the other's timed calls. The
    scripts take turns, `rounds` times; the result per name is the median of
    its rounds."""
    seconds = {name: [] for name in scripts}
    for _ in range(rounds):
        for name, script in scripts.items():
            seconds[name].append(json_from_fresh_process(script, **env))
    return {name: statistics.median(v) for name, v in seconds.items()}


def fresh_process_sides(setup, calls, rounds=3, samples=7, number=1):
    """Seconds per call of each named expression in `calls`, every one in a
    fresh process of its own after `setup` (alternating_fresh_processes)."""
    scripts = {name: timing_script(setup, call, samples, number) for name, call in calls.items()}
    return alternating_fresh_processes(scripts, rounds=rounds)
