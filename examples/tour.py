"""A short tour of velkora_engine: what each building block does, on small inputs."""
from collections.abc import Iterable

import numpy as np

import velkora_engine as ve


def section(title: str) -> None:
    print(f"\n== {title} ==")


def ones(words: Iterable[int]) -> int:
    return sum(bin(int(w)).count("1") for w in words)


def main() -> None:
    print(ve.__doc__, "- version", ve.__version__, "- SIMD tier:", ve.simd_tier())

    section("Packed bitstreams")
    bits = [1, 0, 1, 1] + [0] * 60 + [1]
    packed = ve.pack_bitstream(bits)
    print(f"pack_bitstream of {len(bits)} bits -> words {packed}")
    print("unpack_bitstream(words, 5) ->", ve.unpack_bitstream(packed, 5))
    print("popcount(words) ->", ve.popcount(packed))
    arr = np.random.default_rng(0).integers(0, 2, 1 << 20, dtype=np.uint8)
    words = ve.pack_bitstream_numpy(arr)
    print(f"pack_bitstream_numpy: {arr.size} bytes -> {words.size} words; "
          f"popcount_numpy = {ve.popcount_numpy(words)} (NumPy says {int(arr.sum())})")

    section("Stochastic multiplication: AND of two Bernoulli streams")
    length = 1 << 16
    a, b = ve.batch_encode(np.array([0.6, 0.3]), length=length, seed=7)
    product = [x & y for x, y in zip(a, b)]
    print(f"p(a) ~ {ones(a) / length:.4f}, p(b) ~ {ones(b) / length:.4f}, "
          f"p(a AND b) ~ {ones(product) / length:.4f} (exact product 0.18)")

    section("Batch encoding on the worker pool")
    probs = np.linspace(0.0, 1.0, 5)
    rows = ve.batch_encode_numpy(probs, length=4096, seed=1)
    print("batch_encode_numpy shape", rows.shape, "dtype", rows.dtype)
    for p, row in zip(probs, rows):
        print(f"  p = {p:.2f}: {ones(row) / 4096:.4f} of bits set")
    again = ve.batch_encode_numpy(probs, length=4096, seed=1)
    print("same seed, same bits (rows are seeded seed + i, so any pool size agrees):",
          bool((rows == again).all()))

    section("16-bit LFSR and the comparator encoder")
    lfsr = ve.Lfsr16()
    print("Lfsr16() steps:", [lfsr.step() for _ in range(6)])
    enc = ve.BitstreamEncoder(seed=1)
    count = sum(enc.step(16384) for _ in range(65535))
    print(f"encoding x=16384 over one period: {count} ones of 65535 "
          f"(p = {count / 65535:.5f}, expected {(16384 - 1) / 65535:.5f})")

    section("Hypervectors")
    ha, hb, hc = (ve.BitStreamTensor(10000, seed) for seed in (1, 2, 3))
    majority = ve.BitStreamTensor.bundle([ha, hb, hc])
    print(ha, "- distance to an unrelated vector:", round(ha.hamming_distance(hb), 3),
          "- to the bundle of a, b, c:", round(ha.hamming_distance(majority), 3))
    bound = ha.xor(hb)
    print("unbinding a XOR b with b gives back a:", bound.xor(hb).data == ha.data)

    section("Fixed-point LIF neurons")
    # With a refractory period of 0 a threshold crossing reports spike 1 (with a
    # positive period the crossing starts the hold at v_rest instead).
    neuron = ve.FixedPointLif(refractory_period=0)
    trace = [neuron.step(leak_k=16, gain_k=256, i_t=100) for _ in range(8)]
    print("FixedPointLif steps (spike, voltage):", trace)
    currents = np.array([20, 60, 100, 200], dtype=np.int16)
    spikes, volts = ve.batch_lif_run_multi(4, 50, 16, 256, currents, refractory_period=0)
    print(f"batch_lif_run_multi, currents {currents.tolist()}: spikes per neuron over 50 steps:",
          np.asarray(spikes).sum(axis=-1).tolist())

    section("A dense SC layer")
    layer = ve.DenseLayer(4, 3, length=4096, seed=5)
    x = [0.2, 0.9, 0.5, 0.7]
    exact = np.array(layer.get_weights()) @ np.array(x)
    print("weights x inputs, exactly:   ", exact.round(3).tolist())
    print("forward (float-compare):     ", np.round(layer.forward(x), 3).tolist())
    print("forward_numpy (byte rule):   ", np.round(layer.forward_numpy(np.array(x)), 3).tolist())

    section("Stochastic attention and graph layers")
    rng = np.random.default_rng(3)
    q, k, v = rng.random((2, 4)), rng.random((3, 4)), rng.random((3, 2))
    att = ve.StochasticAttention(4)
    exact = np.array(att.forward(q, k, v))
    sc = np.array(att.forward_sc(q, k, v, 4096, 5))
    print("attention, float:", exact.round(3).tolist())
    print("attention, SC streams of 4096 bits:", sc.round(3).tolist())
    graph_layer = ve.StochasticGraphLayer([[0, 1], [1, 0]], 2)
    print("graph layer forward:", np.array(graph_layer.forward([[0.2, 0.8], [0.6, 0.4]])).round(3).tolist())

    section("An SC computation as IR, printed, parsed, verified and emitted")
    builder = ve.ScGraphBuilder("demo")
    x_id = builder.input("x", "rate")
    half = builder.constant_f64(0.5, "rate")
    product_id = builder.bitwise_and(builder.encode(x_id, 1024, 44257),
                                     builder.encode(half, 1024, 257))
    builder.output("y", builder.scale(builder.popcount(product_id), 0.75))
    graph = builder.build()
    text = ve.ir_print(graph)
    print(text, end="")
    print("parsed back to the same text:", ve.ir_print(ve.ir_parse(text)) == text,
          "- verifier findings:", ve.ir_verify(graph))
    sv = ve.ir_emit_sv(graph).splitlines()
    print(f"SystemVerilog: {len(sv)} lines, e.g.", sv[6], "...", sv[-1])

    section("Kuramoto oscillators")
    n = 50
    omega = rng.normal(0.0, 0.1, n)
    solver = ve.KuramotoSolver(omega, np.full((n, n), 2.0 / n), rng.uniform(0, 2 * np.pi, n))
    print("order parameter R:", round(solver.order_parameter(), 3), "->",
          round(solver.run(200, 0.05, 7)[-1], 3), "after 200 noisy steps")


if __name__ == "__main__":
    main()
