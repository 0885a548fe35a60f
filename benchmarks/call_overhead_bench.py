"""Per-call overhead of the smallest calls, against what a user would call
instead, measured in turn in one run (the ratio is what counts on a noisy
machine). Each ratio is the peer's time over ours: above 1, we are faster.

- The smallest bound methods against built-in C methods of the same shape:
  ours may take at most 1.5 times as long (ratio >= 0.67).
- Bitstream list functions on tiny lists against plain Python: `popcount` of
  four words against `sum(map(int.bit_count, xs))`, goal >= 1.5."""
import timeit

import velkora_engine as ve

from goals import interleaved_medians, machine_line, report_goal

NUMBER = 200_000
SAMPLES = 9


def loop(stmt, env):
    """One sample: NUMBER runs of `stmt` in timeit's compiled loop, so no
    Python-level wrapper call is added to either side."""
    timer = timeit.Timer(stmt, globals=env)
    return lambda: timer.timeit(NUMBER)


def main():
    machine_line("Per-call overhead against built-in and plain-Python peers")
    env = {
        "step": ve.Lfsr16().step,
        "bit_length": (1).bit_length,
        "enc_step": ve.BitstreamEncoder().step,
        "to_bytes": (65535).to_bytes,
        "popcount": ve.popcount,
        "bit_count": int.bit_count,
        "xs": [1, 2, 3, 4],
        "rows": [[1, 2], [3, 4]],
    }
    rows = [
        # name, ours, peer, goal
        ("Lfsr16().step()", "step()", "bit_length()", 0.67),
        ("BitstreamEncoder.step(x)", "enc_step(32768)", "to_bytes(2)", 0.67),
        ("popcount([1, 2, 3, 4])", "popcount(xs)", "sum(map(bit_count, xs))", 1.5),
        ("popcount([[1, 2], [3, 4]])", "popcount(rows)",
         "sum(sum(map(bit_count, r)) for r in rows)", 1.5),
    ]
    print(f"{'call':28} {'ours ns':>8} {'peer':42} {'peer ns':>8} {'ratio':>6}")
    for name, ours, peer, goal in rows:
        t_ours, t_peer = interleaved_medians(loop(ours, env), loop(peer, env), samples=SAMPLES)
        ratio = t_peer / t_ours
        print(f"{name:28} {t_ours / NUMBER * 1e9:8.1f} {peer:42} {t_peer / NUMBER * 1e9:8.1f} "
              f"{ratio:6.2f}")
        report_goal(name, ratio, goal)


if __name__ == "__main__":
    main()
