"""How ir_print, ir_parse and ir_verify grow from 100,000 to 1,000,000 ops.

Time should grow linearly: the goal is a time ratio 1M/100k of at most 11.
Each size runs in its own fresh process, the sizes taking turns (ROUNDS
times; the median over rounds counts), and each process reports the best of
its calls and its peak resident memory (getrusage maxrss, which sees the
C++ allocations that tracemalloc does not): the peak with the inputs built,
and how much the calls added to it.

The ratio is taken twice. "warm" repeats the call on the same input, as a
loop over one graph would. At 100,000 ops the op records (about 9 MB) then
stay in the caches from call to call, at 1,000,000 (about 90 MB) they come
from memory every time, so the warm ratio also measures the caches. "cold"
streams a 512 MiB buffer before every call, so that both sizes start from
memory and the ratio shows how the work itself grows.

Two reference rows show what the machine does between the sizes: `num_inputs`
is a walk over the op records that does nothing per op, and `bytes` copies a
buffer the size of the printed text into a new object."""
import statistics
import subprocess
import sys

from goals import machine_line

SIZES = (100_000, 1_000_000)
ROUNDS = 3
OPS_PER_SAMPLE = 2_000_000  # each process times about this many ops' worth of calls
GOAL_RATIO = 11.0


def make_graph(n_ops, ve, faulty=False):
    """A graph of exactly n_ops ops mixing every op kind, each consuming earlier
    values. `faulty` makes the last op an output of its own id, so the
    verifier finds a use before definition and a cycle, and searches the
    whole graph for cycles."""
    b = ve.ScGraphBuilder("bench")
    x = b.input("x", "rate")
    w = b.input("w", "vec<fixed<16,8>,21>")
    c = b.constant_f64(0.5, "rate")
    k = b.constant_i64(3, "fixed<16,8>")
    ids = [x, w, c, k]
    step = [
        lambda v: b.encode(v, 1024, 0xACE1),
        lambda v: b.bitwise_and(v, ids[-2]),
        lambda v: b.popcount(v),
        lambda v: b.scale(v, 0.125),
        lambda v: b.offset(v, -1.5),
        lambda v: b.div_const(v, 3),
        lambda v: b.lif_step(v, k, k, c),
        lambda v: b.dense_forward(x, w, k, k),
        lambda v: b.constant_f64(0.1 * len(ids), "rate"),
        lambda v: b.output(f"y{len(ids)}", v),
    ]
    last = n_ops - 1 if faulty else n_ops
    while len(ids) < last:
        ids.append(step[len(ids) % len(step)](ids[-1]))
    if faulty:
        ids.append(b.output("loop", len(ids)))
    return b.build()


CASES = {
    # name: (what the process builds, the call timed)
    "ir_print": ("graph", "ve.ir_print(graph)"),
    "ir_parse": ("text", "ve.ir_parse(text)"),
    "ir_verify": ("graph", "ve.ir_verify(graph)"),
    "ir_verify, faulty graph": ("faulty", "ve.ir_verify(graph)"),
    "reference: num_inputs": ("graph", "graph.num_inputs()"),
    "reference: copy of the text": ("buffer", "bytes(source)"),
}


def child(name, n_ops, cold):
    """Runs in a fresh process: builds the inputs, times the call, and prints
    seconds, peak MiB with the inputs, and MiB the calls added."""
    import resource
    import time

    import velkora_engine as ve

    build, call = CASES[name]
    graph = make_graph(n_ops, ve, faulty=build == "faulty")
    env = {"ve": ve, "graph": graph}
    if build == "text":
        env["text"] = ve.ir_print(graph)
        del env["graph"], graph
    if build == "buffer":
        env["source"] = bytearray(len(ve.ir_print(graph)))
    code = compile(call, name, "eval")
    peak = lambda: resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    before = peak()
    flush = bytearray(512 << 20) if cold else None
    best = float("inf")
    for _ in range(7 if cold else max(7, OPS_PER_SAMPLE // n_ops)):
        if cold:
            flush.find(b"\x01")  # reads all of it
        start = time.perf_counter()
        eval(code, env)
        best = min(best, time.perf_counter() - start)
    print(best, before, peak() - before)


def run_child(name, n_ops, cold=False):
    out = subprocess.run([sys.executable, __file__, "--child", name, str(n_ops), str(int(cold))],
                         capture_output=True, text=True, check=True)
    return [float(v) for v in out.stdout.split()]


def main():
    machine_line("IR print, parse and verify from 100k to 1M ops")
    small, large = SIZES
    print(f"{'call':28} {'100k ms':>8} {'1M ms':>8} {'warm':>6} {'cold':>6}  "
          f"{'peak MiB 100k':>13} {'(+call)':>8} {'peak MiB 1M':>11} {'(+call)':>8}")
    for name in CASES:
        warm = {n: [] for n in SIZES}
        cold = {n: [] for n in SIZES}
        for _ in range(ROUNDS):
            for n in SIZES:
                warm[n].append(run_child(name, n))
                cold[n].append(run_child(name, n, cold=True))
        seconds = {n: statistics.median(s[0] for s in warm[n]) for n in SIZES}
        cold_seconds = {n: statistics.median(s[0] for s in cold[n]) for n in SIZES}
        memory = {n: warm[n][-1][1:] for n in SIZES}
        ratios = {"warm": seconds[large] / seconds[small],
                  "cold": cold_seconds[large] / cold_seconds[small]}
        print(f"{name:28} {seconds[small] * 1e3:8.2f} {seconds[large] * 1e3:8.2f} "
              f"{ratios['warm']:6.2f} {ratios['cold']:6.2f}  "
              f"{memory[small][0]:13.0f} {memory[small][1]:+8.0f} "
              f"{memory[large][0]:11.0f} {memory[large][1]:+8.0f}")
        if not name.startswith("reference"):
            for reading, ratio in ratios.items():
                verdict = "met" if ratio <= GOAL_RATIO else "MISSED"
                print(f"  goal {name} 1M/100k, {reading}: {ratio:.2f} (goal <= {GOAL_RATIO:g}) {verdict}")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--child"]:
        child(sys.argv[2], int(sys.argv[3]), sys.argv[4] == "1")
    else:
        main()
