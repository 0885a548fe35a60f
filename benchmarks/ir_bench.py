"""Throughput of ir_print, ir_parse and ir_verify on graphs of 10,000 and
100,000 ops, and how each grows: the time ratio 100k/10k should stay near 10
(linear growth); the goal is at most 11."""
import timeit

import velkora_engine as ve

SIZES = (10_000, 100_000)
REPEAT = 7
GOAL_RATIO = 11.0


def make_graph(n_ops):
    """A graph of exactly n_ops ops mixing every op kind, each consuming earlier values."""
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
    while len(ids) < n_ops:
        ids.append(step[len(ids) % len(step)](ids[-1]))
    return b.build()


def best(fn, n_ops):
    """Best time of one call; each repeat runs about 500,000 ops' worth of calls so
    that both sizes are timed over similar spans."""
    number = max(1, 500_000 // n_ops)
    return min(timeit.repeat(fn, number=number, repeat=REPEAT)) / number


def main():
    graphs = {n: make_graph(n) for n in SIZES}
    texts = {n: ve.ir_print(g) for n, g in graphs.items()}
    for n, g in graphs.items():
        assert len(g) == n and ve.ir_verify(g) is None
        assert ve.ir_print(ve.ir_parse(texts[n])) == texts[n]
    cases = [("ir_print", lambda n: (lambda: ve.ir_print(graphs[n])))]
    if hasattr(ve, "ir_parse"):
        cases.append(("ir_parse", lambda n: (lambda: ve.ir_parse(texts[n]))))
    cases.append(("ir_verify", lambda n: (lambda: ve.ir_verify(graphs[n]))))

    small, large = SIZES
    print(f"text size: {len(texts[small]):,} bytes ({small:,} ops), "
          f"{len(texts[large]):,} bytes ({large:,} ops)")
    print(f"{'function':10} {'10k ms':>8} {'10k Mops/s':>11} {'100k ms':>9} {'100k Mops/s':>12} "
          f"{'ratio':>6}  (goal <= {GOAL_RATIO:g})")
    for name, make in cases:
        t = {n: best(make(n), n) for n in SIZES}
        ratio = t[large] / t[small]
        verdict = "ok" if ratio <= GOAL_RATIO else "over goal"
        print(f"{name:10} {t[small] * 1e3:8.2f} {small / t[small] / 1e6:11.2f} "
              f"{t[large] * 1e3:9.2f} {large / t[large] / 1e6:12.2f} {ratio:6.2f}  {verdict}")


if __name__ == "__main__":
    main()
