"""A typed user script that takes its numbers from NumPy: sizes, seeds and
lengths as NumPy integers, LIF inputs as int16, words as uint64 items, rates as
float32. `mypy --strict` checks that the stubs admit every one of them, and
running the file checks that each call gives what the same call with Python
numbers gives.

Every scalar is bound to a name with its NumPy type spelled out, so the check
cannot pass on an `Any` (an indexed array or `.sum()` is typed Any)."""
import numpy as np
import numpy.typing as npt

import velkora_engine as ve

rng = np.random.default_rng(12)
# The pool is sized first: once it exists set_num_threads refuses.
threads: np.int64 = np.int64(2)
ve.set_num_threads(threads)


def bitstreams() -> None:
    bits = rng.integers(0, 2, 100, dtype=np.uint8)
    n_bits: np.int64 = np.int64(bits.size)
    bit_items: list[np.uint8] = [np.uint8(b) for b in bits.tolist()]
    words = ve.pack_bitstream(bit_items)
    assert words == ve.pack_bitstream(bits.tolist())
    word_items: list[np.uint64] = [np.uint64(w) for w in words]
    assert ve.popcount(word_items) == ve.popcount(words) == bits.tolist().count(1)
    assert ve.popcount([word_items, word_items]) == 2 * ve.popcount(words)
    assert ve.unpack_bitstream(word_items, n_bits) == bits.tolist()
    rows: np.int64 = np.int64(2)
    row_bits: np.int32 = np.int32(3)
    assert ve.unpack_bitstream([[np.uint64(5)], [np.uint64(3)]], np.int64(0), (rows, row_bits)) == [
        [1, 0, 1], [1, 1, 0]]
    packed = ve.pack_bitstream_numpy(bits)
    assert ve.unpack_bitstream_numpy(packed, n_bits).tolist() == bits.tolist()

    probs = np.array([0.25, 0.5], np.float64)
    length: np.int64 = np.int64(256)
    seed: np.uint32 = np.uint32(7)
    assert ve.batch_encode(probs, length, seed) == ve.batch_encode(probs, 256, 7)
    assert (ve.batch_encode_numpy(probs, length=length, seed=seed)
            == ve.batch_encode_numpy(probs, length=256, seed=7)).all()

    dimension: np.int64 = np.int64(1000)
    tensor = ve.BitStreamTensor(dimension, seed)
    turned = ve.BitStreamTensor.from_packed(tensor.data, dimension)
    shift: np.uint8 = np.uint8(64)
    turned.rotate_right(shift)
    assert turned.popcount() == tensor.popcount()
    assert ve.BitStreamTensor.from_packed(word_items, n_bits).data == words


def hardware_streams() -> None:
    lfsr_seed: np.uint16 = np.uint16(0xACE1)
    lfsr = ve.Lfsr16(lfsr_seed)
    first = [lfsr.step() for _ in range(4)]
    lfsr.reset(lfsr_seed)
    assert [lfsr.step() for _ in range(4)] == first
    plain = ve.Lfsr16(0xACE1)
    assert [plain.step() for _ in range(4)] == first
    width: np.int8 = np.int8(8)
    encoder = ve.BitstreamEncoder(width, lfsr_seed)
    level: np.int16 = np.int16(20000)
    ones = sum(encoder.step(level) for _ in range(100))
    reference = ve.BitstreamEncoder(8, 0xACE1)
    assert ones == sum(reference.step(20000) for _ in range(100))


def neurons() -> None:
    leak: np.int16 = np.int16(16)
    gain: np.int16 = np.int16(256)
    drive: np.int16 = np.int16(100)
    period: np.int64 = np.int64(0)
    neuron = ve.FixedPointLif(refractory_period=period)
    trace = [neuron.step(leak, gain, drive) for _ in range(8)]
    plain = ve.FixedPointLif(refractory_period=0)
    assert trace == [plain.step(16, 256, 100) for _ in range(8)]

    steps: np.int64 = np.int64(20)
    spikes, volts = ve.batch_lif_run(steps, leak, gain, drive, refractory_period=period)
    assert [(int(s), int(v)) for s, v in zip(spikes[:8], volts[:8])] == trace
    assert spikes.tolist() == ve.batch_lif_run(20, 16, 256, 100, refractory_period=0)[0].tolist()
    currents = np.array([20, 60, 100, 200], np.int16)
    n_neurons: np.int64 = np.int64(currents.size)
    multi, _ = ve.batch_lif_run_multi(n_neurons, steps, leak, gain, currents,
                                      refractory_period=period)
    plain_multi, _ = ve.batch_lif_run_multi(4, 20, 16, 256, currents, refractory_period=0)
    assert multi.tolist() == plain_multi.tolist()
    threshold: np.int16 = np.int16(128)
    _, varying = ve.batch_lif_run_varying(leak, gain, currents, None, v_threshold=threshold)
    _, plain_varying = ve.batch_lif_run_varying(16, 256, currents, None, v_threshold=128)
    assert varying.tolist() == plain_varying.tolist()

    sharpness: np.float32 = np.float32(4.0)
    surrogate = ve.SurrogateLif(refractory_period=period, surrogate="arctan", k=sharpness)
    surrogate.forward(leak, gain, drive)
    grad: np.float32 = np.float32(1.0)
    reference = ve.SurrogateLif(refractory_period=0, surrogate="arctan", k=4.0)
    reference.forward(16, 256, 100)
    assert surrogate.backward(grad) == reference.backward(1.0)


def layers() -> None:
    n_inputs: np.int64 = np.int64(3)
    n_neurons: np.int32 = np.int32(2)
    length: np.uint64 = np.uint64(512)
    seed: np.int64 = np.int64(5)
    layer = ve.DenseLayer(n_inputs, n_neurons, length, seed)
    reference = ve.DenseLayer(3, 2, 512, 5)
    weight_rows: list[list[np.float32]] = [[np.float32(0.25), np.float32(0.5), np.float32(1.0)],
                                           [np.float32(0.75), np.float32(0.0), np.float32(0.5)]]
    layer.set_weights(weight_rows)
    reference.set_weights([[0.25, 0.5, 1.0], [0.75, 0.0, 0.5]])
    x: list[np.float32] = [np.float32(0.5), np.float32(0.25), np.float32(1.0)]
    x_list = [0.5, 0.25, 1.0]
    assert layer.forward(x, seed) == reference.forward(x_list, 5)
    assert layer.forward_fast(x, seed=seed) == reference.forward_fast(x_list, seed=5)
    x_array = np.array(x_list, np.float64)
    assert (layer.forward_numpy(x_array, seed) == reference.forward_numpy(x_array, 5)).all()
    batch = np.array([x_list, x_list], np.float64)
    assert (layer.forward_batch_numpy(batch, seed) == reference.forward_batch_numpy(batch, 5)).all()
    word_rows: list[list[np.uint64]] = [[np.uint64(2**64 - 1)] * 8] * 3
    assert layer.forward_prepacked(word_rows) == reference.forward_prepacked([[2**64 - 1] * 8] * 3)

    trained = ve.DifferentiableDenseLayer(n_inputs, n_neurons, length, seed, k=np.float64(2.0))
    trained.forward(x, seed)
    grad_out: list[np.float32] = [np.float32(1.0), np.float32(-1.0)]
    grad_input, weight_grads = trained.backward(grad_out)
    rate: np.float32 = np.float32(0.125)
    trained.update_weights(weight_grads, rate)
    plain = ve.DifferentiableDenseLayer(3, 2, 512, 5, k=2.0)
    plain.forward(x_list, 5)
    assert plain.backward([1.0, -1.0]) == (grad_input, weight_grads)
    plain.update_weights(weight_grads, 0.125)
    assert trained.get_weights() == plain.get_weights()

    dim: np.int64 = np.int64(4)
    heads: np.int64 = np.int64(2)
    q = rng.random((2, 4))
    attention = ve.StochasticAttention(dim)
    assert attention.forward_sc(q, q, q, length, seed) == attention.forward_sc(q, q, q, 512, 5)
    assert attention.forward_multihead(q, q, q, heads) == attention.forward_multihead(q, q, q, 2)

    n_features: np.int64 = np.int64(2)
    graph = ve.StochasticGraphLayer(np.eye(2), n_features, seed)
    features: list[list[np.float64]] = [[np.float64(0.1), np.float64(0.2)],
                                        [np.float64(0.3), np.float64(0.4)]]
    assert graph.forward_sc(features, length, seed) == ve.StochasticGraphLayer(
        np.eye(2), 2, 5).forward_sc([[0.1, 0.2], [0.3, 0.4]], 512, 5)


def ir() -> None:
    length: np.int64 = np.int64(1024)
    seeds = rng.integers(1, 2**16, 2, dtype=np.uint32)
    seed_a: np.uint32 = seeds[0]
    seed_b: np.uint32 = seeds[1]
    half: np.float32 = np.float32(0.5)
    divisor: np.int64 = np.int64(4)
    width: np.int64 = np.int64(12)
    builder = ve.ScGraphBuilder("scalars")
    x = builder.input("x", "rate")
    c = builder.constant_f64(half, "rate")
    count = builder.popcount(builder.bitwise_and(builder.encode(x, length, seed_a),
                                                 builder.encode(c, length, seed_b)))
    scaled = builder.offset(builder.scale(builder.div_const(count, divisor), half), half)
    current = builder.constant_i64(np.int16(-3), "i16")
    spike = builder.lif_step(current, current, current, current, data_width=width)
    builder.output("y", np.int64(scaled))
    builder.output("s", spike)
    text = ve.ir_print(builder.build())
    assert ve.ir_verify(ve.ir_parse(text)) is None


class Count:
    """An integer type of the user's own that offers only __index__."""

    def __init__(self, n: int) -> None:
        self.n = n

    def __index__(self) -> int:
        return self.n


def oscillators() -> None:
    n = 3
    omega = np.array([1.0, 2.0, 3.0], np.float64)
    coupling = np.full((n, n), 0.5, np.float64)
    noise: np.float32 = np.float32(0.25)
    solver = ve.KuramotoSolver(omega, coupling, np.zeros(n), noise)
    reference = ve.KuramotoSolver(omega, coupling, np.zeros(n), 0.25)
    dt: np.float32 = np.float32(0.0625)
    seed: np.uint64 = np.uint64(9)
    steps: np.int64 = np.int64(5)
    assert solver.step(dt, seed) == reference.step(0.0625, 9)
    assert solver.run(steps, dt, seed) == reference.run(5, 0.0625, 9)
    flat: npt.NDArray[np.float64] = np.full(n * n, 0.5)
    sigma: np.float64 = np.float64(0.1)
    pressure: np.int64 = np.int64(2)
    solver.set_field_pressure(pressure)
    reference.set_field_pressure(2.0)
    # The float conversion also takes an object that has only __index__.
    assert solver.run(steps, Count(1), seed) == reference.run(5, 1.0, 9)
    assert solver.run_tkrv(steps, dt, seed, flat, sigma, flat, sigma) == reference.run_tkrv(
        5, 0.0625, 9, flat, 0.1, flat, 0.1)
    solver.set_phases([np.float32(0.5), np.float32(1.0), np.int64(2)])
    assert solver.get_phases() == [0.5, 1.0, 2.0]
    metrics: list[np.float32] = [np.float32(1.0)] * 7
    assert ve.KVRMMetrics.global_coherence(metrics, [np.int64(1)] * 7) == 1.0


if __name__ == "__main__":
    bitstreams()
    hardware_streams()
    neurons()
    layers()
    ir()
    oscillators()
