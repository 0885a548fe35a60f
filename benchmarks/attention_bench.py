"""StochasticAttention against the NumPy way of computing the same, measured
in one run (the ratio is what counts on a noisy machine).

Float: our forward (and forward_multihead) against s = Q @ K.T, division by
the row sums, @ V. SC: our forward_sc against NumPy drawing one uniform
double per bit, packing the bits into uint64 words, and counting AND-ed words
with np.bitwise_count. Both take NumPy arrays and return row lists, as a
caller would use them. Results are checked first: the float forms agree to
rounding, and both SC forms land near the float result for inputs in [0, 1]."""
import timeit

import numpy as np

import velkora_engine as ve
from goals import machine_line, report_goal

REPEAT = 5


def best(fn, number):
    return min(timeit.repeat(fn, number=number, repeat=REPEAT)) / number


def numpy_forward(q, k, v):
    s = q @ k.T
    r = s.sum(axis=1)
    return ((s / np.where(r == 0.0, 1.0, r)[:, None]) @ v).tolist()


def numpy_multihead(q, k, v, heads):
    qh, vh = q.shape[1] // heads, v.shape[1] // heads
    s = np.einsum("ihd,jhd->hij", q.reshape(len(q), heads, qh), k.reshape(len(k), heads, qh))
    r = s.sum(axis=2, keepdims=True)
    w = s / np.where(r == 0.0, 1.0, r)
    out = np.einsum("hij,jhc->ihc", w, v.reshape(len(v), heads, vh))
    return out.reshape(len(q), -1).tolist()


def numpy_forward_sc(q, k, v, length, rng):
    """One uniform double per bit, bits packed little-endian into uint64 words."""
    def encode(m):
        bits = rng.random(m.shape + (length,)) < np.clip(m, 0.0, 1.0)[..., None]
        return np.packbits(bits, axis=-1, bitorder="little").view(np.uint64)

    qs, ks, vs = encode(q), encode(k), encode(v)
    scores = np.bitwise_count(qs[:, None] & ks[None]).sum(axis=(2, 3)) / length
    r = scores.sum(axis=1)
    ws = encode(scores / np.where(r == 0.0, 1.0, r)[:, None])           # (q_rows, keys, words)
    counts = np.bitwise_count(ws[:, :, None] & vs[None]).sum(axis=(1, 3))  # (q_rows, v_cols)
    return (counts / length).tolist()


def main():
    machine_line("StochasticAttention against NumPy")
    att = ve.StochasticAttention(64)
    rng = np.random.default_rng(0)
    print(f"{'operation':44} {'ours us':>10} {'numpy us':>10} {'speed-up':>9}")

    for q_rows, dims, keys, v_cols, number in [(16, 32, 16, 32, 2000), (128, 64, 128, 64, 100),
                                               (512, 64, 512, 64, 10)]:
        q, k, v = rng.normal(size=(q_rows, dims)), rng.normal(size=(keys, dims)), rng.normal(size=(keys, v_cols))
        np.testing.assert_allclose(att.forward(q, k, v), numpy_forward(q, k, v), rtol=1e-8, atol=1e-8)
        heads = 4
        np.testing.assert_allclose(att.forward_multihead(q, k, v, heads), numpy_multihead(q, k, v, heads),
                                   rtol=1e-8, atol=1e-8)
        shape = f"{q_rows}x{dims}, {keys} keys, {v_cols} values"
        # The float forward should match NumPy from 128 query rows on.
        for name, ours, peer, goal in [
            (f"forward ({shape})", lambda: att.forward(q, k, v), lambda: numpy_forward(q, k, v),
             q_rows >= 128),
            (f"forward_multihead x{heads} ({shape})", lambda: att.forward_multihead(q, k, v, heads),
             lambda: numpy_multihead(q, k, v, heads), False),
        ]:
            t_ours, t_peer = best(ours, number) * 1e6, best(peer, number) * 1e6
            print(f"{name:44} {t_ours:10.1f} {t_peer:10.1f} {t_peer / t_ours:8.2f}x")
            if goal:
                report_goal(f"forward {q_rows}x{dims} vs NumPy", t_peer / t_ours, 1.0)

    for side, length, number in [(8, 1024, 20), (32, 256, 5), (32, 1024, 2)]:
        q, k, v = (rng.uniform(size=(side, side)) for _ in range(3))
        ours_sc = np.array(att.forward_sc(q, k, v, length, 7))
        peer_sc = np.array(numpy_forward_sc(q, k, v, length, np.random.default_rng(7)))
        reference = np.array(att.forward(q, k, v))
        assert np.abs(ours_sc - reference).max() < 0.15 and np.abs(peer_sc - reference).max() < 0.15
        gen = np.random.default_rng(7)
        name = f"forward_sc ({side}x{side} each, length {length})"
        t_ours = best(lambda: att.forward_sc(q, k, v, length, 7), number) * 1e6
        t_peer = best(lambda: numpy_forward_sc(q, k, v, length, gen), number) * 1e6
        print(f"{name:44} {t_ours:10.1f} {t_peer:10.1f} {t_peer / t_ours:8.2f}x")


if __name__ == "__main__":
    main()
