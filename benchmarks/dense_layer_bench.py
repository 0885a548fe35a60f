"""DenseLayer's forward forms against the NumPy way of the same stream
arithmetic (encode each input with NumPy's generator, AND with the packed
weight streams, count the bits, divide by the length), measured in one run.
The two draw different random bits, so each pair is first checked to agree
with the exact weighted sums within the stream noise."""
import timeit

import numpy as np

import velkora_engine as ve
from goals import machine_line, report_goal, subprocess_scaling

REPEAT = 7
N_INPUTS, N_NEURONS, LENGTH = 256, 128, 1024
N_SAMPLES = 32
WORDS = LENGTH // 64


def best(fn, number):
    return min(timeit.repeat(fn, number=number, repeat=REPEAT)) / number


def pack_rows(bits):
    """(..., LENGTH) booleans -> (..., WORDS) uint64 streams, bit i in word i // 64."""
    return np.packbits(bits, axis=-1, bitorder="little").view(np.uint64)


def thresholds(p):
    return np.minimum(np.clip(np.nan_to_num(p, nan=1.0), 0.0, 1.0) * 256, 255).astype(np.uint8)


class NumpyLayer:
    """The same layer in NumPy: byte-threshold weight streams, then per call
    the input streams, one AND over every neuron and one bit count."""

    def __init__(self, weights, seed):
        self.rng = np.random.default_rng(seed)
        random_bytes = self.rng.integers(0, 256, size=weights.shape + (LENGTH,), dtype=np.uint8)
        self.packed = pack_rows(random_bytes < thresholds(weights)[..., None])

    def count(self, streams):
        return np.bitwise_count(self.packed & streams[None]).sum(axis=(1, 2)) / LENGTH

    def forward(self, x):  # float-compare inputs
        return self.count(pack_rows(self.rng.random((x.size, LENGTH)) < np.clip(x, 0, 1)[:, None]))

    def forward_fast(self, x):  # byte-threshold inputs
        random_bytes = self.rng.integers(0, 256, size=(x.size, LENGTH), dtype=np.uint8)
        return self.count(pack_rows(random_bytes < thresholds(x)[:, None]))

    def forward_batch(self, inputs):
        return np.stack([self.forward_fast(row) for row in inputs])


def main():
    machine_line("DenseLayer against NumPy")
    gen = np.random.default_rng(1)
    layer = ve.DenseLayer(N_INPUTS, N_NEURONS, LENGTH, 7)
    weights = np.array(layer.get_weights())
    peer = NumpyLayer(weights, 2)
    x = gen.random(N_INPUTS)
    xs = x.tolist()
    batch = gen.random((N_SAMPLES, N_INPUTS))
    packed = pack_rows(gen.random((N_INPUTS, LENGTH)) < 0.5)
    packed_lists = packed.tolist()

    # Both estimate the weighted sums of the stream probabilities: weights
    # quantised to t / 256, inputs too under the byte-threshold rule.
    w = thresholds(weights) / 256
    tolerance = 4 * 0.5 * np.sqrt(N_INPUTS / LENGTH)  # four standard deviations at most
    for ours, theirs, exact in ((layer.forward(xs), peer.forward(x), w @ x),
                                (layer.forward_fast(xs), peer.forward_fast(x), w @ (thresholds(x) / 256)),
                                (layer.forward_numpy(x), peer.forward_fast(x), w @ (thresholds(x) / 256)),
                                (layer.forward_batch_numpy(batch), peer.forward_batch(batch),
                                 (thresholds(batch) / 256) @ w.T)):
        assert np.abs(np.asarray(ours) - exact).max() < tolerance
        assert np.abs(np.asarray(theirs) - exact).max() < tolerance
    # Prepacked inputs are fair coins: no encoding, only the AND and the count.
    halves = w @ np.full(N_INPUTS, 0.5)
    assert layer.forward_prepacked(packed) == layer.forward_prepacked_numpy(packed).tolist()
    assert np.abs(layer.forward_prepacked_numpy(packed) - halves).max() < tolerance
    assert np.abs(peer.count(packed) - halves).max() < tolerance

    rows = [
        ("forward (list)", lambda: layer.forward(xs), lambda: peer.forward(x), 200),
        ("forward_fast (list)", lambda: layer.forward_fast(xs), lambda: peer.forward_fast(x), 500),
        ("forward_numpy", lambda: layer.forward_numpy(x), lambda: peer.forward_fast(x), 500),
        (f"forward_batch_numpy ({N_SAMPLES} samples)", lambda: layer.forward_batch_numpy(batch),
         lambda: peer.forward_batch(batch), 30),
        ("forward_prepacked (array)", lambda: layer.forward_prepacked(packed),
         lambda: peer.count(packed), 1000),
        ("forward_prepacked (lists)", lambda: layer.forward_prepacked(packed_lists),
         lambda: peer.count(np.array(packed_lists, dtype=np.uint64)), 300),
        ("forward_prepacked_numpy", lambda: layer.forward_prepacked_numpy(packed),
         lambda: peer.count(packed), 1000),
    ]
    print(f"DenseLayer {N_INPUTS} inputs x {N_NEURONS} neurons, {LENGTH}-bit streams, "
          f"simd tier {ve.simd_tier()}")
    print(f"{'operation':36} {'ours us':>9} {'numpy us':>10} {'speed-up':>9}")
    for name, ours, theirs, number in rows:
        t_ours = best(ours, number) * 1e6
        t_peer = best(theirs, max(number // 10, 5)) * 1e6
        print(f"{name:36} {t_ours:9.1f} {t_peer:10.1f} {t_peer / t_ours:8.1f}x")

    # Scaling: the same batch of 64 samples with 8 workers against 1, each in
    # its own process.
    t = subprocess_scaling("import numpy as np, velkora_engine as ve\n"
                           f"layer = ve.DenseLayer({N_INPUTS}, {N_NEURONS}, {LENGTH}, 7)\n"
                           f"x = np.random.default_rng(1).random((64, {N_INPUTS}))",
                           "layer.forward_batch_numpy(x, 3)", number=20)
    name = f"forward_batch_numpy (64 samples), 8 workers vs 1"
    print(f"{name:52} 1 worker {t[1] * 1e3:7.3f} ms  8 workers {t[8] * 1e3:7.3f} ms")
    report_goal(name, t[1] / t[8], 5)


if __name__ == "__main__":
    main()
