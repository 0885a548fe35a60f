"""Every argument read as a sequence, given NumPy arrays: `mypy --strict` checks
that the stubs admit them, and running the file checks that the calls do, with
the results of the same values given as lists.

Each array is bound to a name before the call: given inline, NumPy's
constructors take their type from the parameter and prove nothing, and an
indexed array is typed Any."""
import numpy as np

import velkora_engine as ve


def bitstreams() -> None:
    bits = np.array([1, 0, 1], np.uint8)
    bits_i64 = np.array([1, 1, 0], np.int64)
    bit_rows = np.array([[1, 0, 1], [1, 1, 0]], np.uint8)
    words = np.array([5, 3], np.uint64)
    word_rows = np.array([[5], [3]], np.uint64)
    assert ve.pack_bitstream(bits) == [5]
    assert ve.pack_bitstream(bit_rows) == [[5], [3]]
    assert ve.pack_bitstream([bits, bits_i64]) == [[5], [3]]
    assert ve.unpack_bitstream(words, 3) == [1, 0, 1]
    assert ve.unpack_bitstream(word_rows, 0, (2, 3)) == [[1, 0, 1], [1, 1, 0]]
    assert ve.unpack_bitstream([words, words], 6) == [[1, 0, 1], [1, 0, 1]]
    assert ve.popcount(words) == ve.popcount(word_rows) == ve.popcount([words]) == 4
    full = np.array([5, 2**64 - 1], np.uint64)
    assert ve.BitStreamTensor.from_packed(full, 70).data == [5, 2**64 - 1]
    five = np.array([5], np.int32)
    assert ve.BitStreamTensor.from_packed(five, 3).popcount() == 2


def layers() -> None:
    x = np.array([0.2, 0.5, 0.9], np.float64)
    x32 = np.array([0.2, 0.5, 0.9], np.float32)
    x_int = np.array([0, 1, 1], np.int32)
    x_bool = np.array([False, True, True], np.bool_)
    weights = np.array([[0.1, 0.4, 0.8], [0.9, 0.3, 0.5]], np.float64)
    weights32 = np.array([[0.1, 0.4, 0.8], [0.9, 0.3, 0.5]], np.float32)
    layer = ve.DenseLayer(3, 2, length=256)
    layer.set_weights(weights32)
    layer.set_weights([x32, x])
    layer.set_weights(weights)
    assert layer.forward(x) == layer.forward(x.tolist())
    assert layer.forward(x_int) == layer.forward(x_bool) == layer.forward([0.0, 1.0, 1.0])
    assert layer.forward_fast(x32) == layer.forward_fast(x32.tolist())
    packed = np.zeros((3, 4), np.uint64)
    packed_i64 = np.zeros((3, 4), np.int64)
    row = np.zeros(4, np.uint64)
    assert layer.forward_prepacked(packed) == layer.forward_prepacked(packed_i64)
    assert layer.forward_prepacked([row, row, row]) == [0.0, 0.0]

    trained = ve.DifferentiableDenseLayer(3, 2, length=256)
    trained.forward(x32)
    grad = np.array([1.0, -1.0], np.float32)
    grad_input, weight_grads = trained.backward(grad)
    assert grad_input == trained.backward([1.0, -1.0])[0]
    trained.update_weights(weights32, 0.01)

    q = np.array([[0.1, 0.2, 0.3, 0.4], [0.5, 0.6, 0.7, 0.8]], np.float64)
    q32 = np.array([[0.1, 0.2, 0.3, 0.4], [0.5, 0.6, 0.7, 0.8]], np.float32)
    q_row = np.array([0.1, 0.2, 0.3, 0.4], np.float32)
    v_int = np.ones((1, 4), np.int64)
    attention = ve.StochasticAttention(4)
    assert attention.forward(q, q, q) == attention.forward(q.tolist(), q.tolist(), q.tolist())
    attention.forward(q32, q_row, v_int)
    attention.forward([q_row, q_row], q32, q32)
    attention.forward_sc(q32, q32, q32, length=256)
    attention.forward_multihead(q32, q32, q32, 2)

    adjacency = np.eye(2, dtype=np.float32)
    features = np.array([[0.1, 0.2], [0.3, 0.4]], np.float32)
    graph = ve.StochasticGraphLayer(adjacency, 2)
    graph.set_weights(np.array([0.5, 0.25, 0.0, 1.0], np.float32))
    assert graph.forward(features) == graph.forward(features.tolist())
    graph.forward_sc(features, length=256)


def oscillators() -> None:
    n = 3
    omega = np.array([1.0, 2.0, 3.0], np.float32)
    phases = np.zeros(n, np.int64)
    coupling = np.full((n, n), 0.5, np.float32)
    flat = np.ones(n * n, np.float32)
    solver = ve.KuramotoSolver(omega, coupling, phases)
    solver.set_phases(omega)
    solver.set_coupling(coupling)
    solver.step_tkrv(0.01, 1, flat, 0.1, flat, 0.1)
    solver.run_tkrv(2, 0.01, 1, flat, 0.1, flat, 0.1)
    ones = np.ones(7, np.float32)
    ones_int = np.ones(7, np.int32)
    assert ve.KVRMMetrics.global_coherence(ones, ones_int) == 1.0
    layer4 = np.zeros(4, np.float32)
    glyphs = np.zeros(6, np.int16)
    assert ve.KVRMMetrics.consciousness_index(layer4, glyphs) == (
        ve.KVRMMetrics.consciousness_index([0.0] * 4, [0.0] * 6))


if __name__ == "__main__":
    bitstreams()
    layers()
    oscillators()
