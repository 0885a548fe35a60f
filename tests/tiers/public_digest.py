"""Cross-tier check: every public function and method of velkora_engine on fixed inputs,
one line per call with a label and a digest of the result.

The first line is `simd_tier <name>`; every later line must be the same on every
processor and for every worker-pool size, since each tier and each thread count give
the same bits. Comparing the output of a native run with runs on emulated processors
checks every vector form the dispatchers can pick there.

Sizes cross the vector widths and tails of the kernels (stream lengths that are not
multiples of 64, 256 or 512 bits, some of thousands of words; LIF batches whose neuron
counts are not multiples of 8 or 16; odd matrix dimensions) and stay small enough for
well under a second natively and a few seconds under emulation. Inputs come from
NumPy's bit-generators and exact arithmetic only, so they are the same everywhere.

Under emulation (`make emulated-test` does this) QEMU runs the interpreter that
`sys.executable` names, which also works where $PYTHON is a pyenv shim:

    py=$($PYTHON -c 'import sys; print(sys.executable)')
    qemu-x86_64 -cpu Haswell "$py" tests/tiers/public_digest.py

(the same with -cpu Nehalem; QEMU warns on stderr about features it does not emulate),
then compare everything after the first line with the native
`$PYTHON tests/tiers/public_digest.py`.

Each label (no spaces, one per call) starts with the public name it calls (`name` or
`Class.member`), up to the first `[`; tests/python/test_public_digest.py checks that the
labels cover the module.
"""
import hashlib
import struct
import sys

import numpy as np

import velkora_engine as ve

U64 = np.uint64


# --- canonical bytes and one line per call ------------------------------------------------

def canonical(value):
    """Bytes that name `value` exactly: type tags, ints in full, floats by their bits,
    arrays by dtype, shape and contents, containers recursively."""
    if value is None:
        return b"N"
    if isinstance(value, bool):
        return b"B1" if value else b"B0"
    if isinstance(value, int):
        return b"I" + str(value).encode() + b";"
    if isinstance(value, float):
        return b"F" + struct.pack("<d", value)
    if isinstance(value, str):
        data = value.encode()
        return b"S" + str(len(data)).encode() + b":" + data
    if isinstance(value, np.ndarray):
        header = f"A{value.dtype.str}{value.shape}:".encode()
        return header + np.ascontiguousarray(value).tobytes()
    if isinstance(value, (list, tuple)):
        tag = b"L" if isinstance(value, list) else b"T"
        return tag + str(len(value)).encode() + b"[" + b"".join(canonical(v) for v in value) + b"]"
    if isinstance(value, dict):
        items = sorted(value.items())
        return b"D" + str(len(items)).encode() + b"{" + b"".join(
            canonical(k) + canonical(v) for k, v in items) + b"}"
    if isinstance(value, ve.BitStreamTensor):
        return b"H" + canonical((value.length, value.data))
    if isinstance(value, ve.ScGraph):
        return b"G" + canonical(ve.ir_print(value))
    raise TypeError(f"no canonical form for {type(value).__name__}")


def summary(value):
    """A short readable hint beside the digest, to find a differing call quickly."""
    if isinstance(value, np.ndarray):
        return f"ndarray {value.dtype} {value.shape}"
    if isinstance(value, (list, tuple)):
        return f"{type(value).__name__}[{len(value)}]"
    if isinstance(value, float):
        return value.hex()
    if isinstance(value, (bool, int)) or value is None:
        return repr(value)
    if isinstance(value, str):
        return f"str[{len(value)}]"
    return type(value).__name__


def show(label, call):
    """Prints `label digest hint` for call(); an exception prints its type and text."""
    assert " " not in label, label
    try:
        value = call()
    except KeyboardInterrupt:
        raise
    except BaseException as error:  # the internal-failure exception is a BaseException
        text = f"{type(error).__name__}: {error}"
        print(label, hashlib.sha256(text.encode()).hexdigest()[:16], text.replace("\n", " | "))
        return None
    print(label, hashlib.sha256(canonical(value)).hexdigest()[:16], summary(value))
    return value


# --- engine core --------------------------------------------------------------------------

def bit_lists(rng):
    for n in (0, 1, 63, 65, 1000, 4099):
        bits = rng.integers(0, 3, n).tolist()  # 2 counts as a set bit
        words = show(f"pack_bitstream[{n}]", lambda: ve.pack_bitstream(bits))
        show(f"unpack_bitstream[{n}]", lambda: ve.unpack_bitstream(words, n))
        show(f"popcount[{n}]", lambda: ve.popcount(words))
    rows = rng.integers(0, 2, (3, 130)).tolist()
    packed = show("pack_bitstream[3x130]", lambda: ve.pack_bitstream(rows))
    show("unpack_bitstream[3x130,length]", lambda: ve.unpack_bitstream(packed, 390))
    show("unpack_bitstream[3x130,shape]", lambda: ve.unpack_bitstream(packed, 0, (3, 129)))
    show("unpack_bitstream[too_many_bits]", lambda: ve.unpack_bitstream([5], 65))
    for n_words in (3, 67, 517):
        words = [int(w) for w in rng.integers(0, 1 << 64, n_words, dtype=U64)]
        show(f"popcount[{n_words}_words]", lambda: ve.popcount(words))
    show("popcount[2-D]", lambda: ve.popcount([[1, 3], [7], [2**64 - 1]]))
    show("popcount[not_words]", lambda: ve.popcount("abc"))


def bit_arrays(rng):
    for n in (1, 64, 100, 511, 513, 4099, 33001):
        data = rng.integers(0, 4, n, dtype=np.uint8)  # zeros and non-zeros other than 1
        words = show(f"pack_bitstream_numpy[{n}]", lambda: ve.pack_bitstream_numpy(data))
        show(f"pack_bitstream_numpy[{n},from_5]", lambda: ve.pack_bitstream_numpy(data[5:]))
        for length in sorted({n, max(n - 70, 0)}):
            show(f"unpack_bitstream_numpy[{n},{length}]",
                 lambda: ve.unpack_bitstream_numpy(words, length))
    # One word more than counted, so the counts start off the array's alignment; the
    # last count is past the size from which the AVX-512 count streams its loads.
    for n_words in (1, 3, 4, 7, 8, 31, 33, 63, 65, 127, 129, 515, 4103, (4 << 20) + 3):
        words = np.frombuffer(rng.bytes(8 * (n_words + 1)), U64)
        show(f"popcount_numpy[{n_words}]", lambda: ve.popcount_numpy(words[1:]))
    show("unpack_bitstream_numpy[too_many_bits]",
         lambda: ve.unpack_bitstream_numpy(np.zeros(2, U64), 129))


def encoders(rng):
    probs = np.concatenate([[0.0, 1.0, 1 / 512, 0.5, np.nan], rng.random(32)])
    for length, seed in ((1000, 7), (4099, 44257)):
        show(f"batch_encode[{length}]", lambda: ve.batch_encode(probs[:6], length, seed))
        show(f"batch_encode_numpy[{length}]", lambda: ve.batch_encode_numpy(probs, length, seed))
    show("batch_encode[defaults]", lambda: ve.batch_encode(probs[:3]))
    show("batch_encode_numpy[defaults]", lambda: ve.batch_encode_numpy(probs[:3]))
    show("batch_encode[list]", lambda: ve.batch_encode([0.5], 64, 1))

    lfsr = ve.Lfsr16(0xACE1)
    show("Lfsr16.step", lambda: [lfsr.step() for _ in range(300)])
    show("Lfsr16.reg", lambda: lfsr.reg)
    show("Lfsr16.width", lambda: lfsr.width)
    show("Lfsr16.reset", lambda: (lfsr.reset(), lfsr.reg, lfsr.reset(99), lfsr.step()))
    show("Lfsr16[seed_0]", lambda: ve.Lfsr16(0))

    enc = ve.BitstreamEncoder(12, 0x1234)
    show("BitstreamEncoder.step", lambda: [enc.step(x) for x in range(0, 4096, 13)])
    show("BitstreamEncoder.reg", lambda: enc.reg)
    show("BitstreamEncoder.data_width", lambda: enc.data_width)
    show("BitstreamEncoder.reset", lambda: (enc.reset(), enc.reg, enc.reset(7), enc.step(2000)))


def hypervectors(rng):
    T = ve.BitStreamTensor
    for dim in (37, 4099, 10000):
        a, b, c, d = (T(dim, seed) for seed in (1, 2, 3, 4))
        show(f"BitStreamTensor[{dim}]", lambda: a)
        show(f"BitStreamTensor.xor[{dim}]", lambda: a.xor(b))
        show(f"BitStreamTensor.hamming_distance[{dim}]", lambda: a.hamming_distance(b))
        show(f"BitStreamTensor.popcount[{dim}]", lambda: a.popcount())
        show(f"BitStreamTensor.bundle[{dim},3]", lambda: T.bundle([a, b, c]))
        show(f"BitStreamTensor.bundle[{dim},4]", lambda: T.bundle([a, b, c, d]))
        for shift in (1, 63, 64, 1000, 3 * dim + 5):
            moved = T.from_packed(a.data, a.length)
            show(f"BitStreamTensor.rotate_right[{dim},{shift}]",
                 lambda: (moved.rotate_right(shift), moved))
        show(f"BitStreamTensor.xor_inplace[{dim}]", lambda: (c.xor_inplace(d), c))
        show(f"BitStreamTensor.data[{dim}]", lambda: d.data)
        show(f"BitStreamTensor.length[{dim}]", lambda: d.length)
        show(f"BitStreamTensor.__len__[{dim}]", lambda: len(d))
        show(f"BitStreamTensor.__repr__[{dim}]", lambda: repr(d))
    words = [int(w) for w in rng.integers(0, 1 << 64, 70, dtype=U64)]
    packed = show("BitStreamTensor.from_packed[4470]", lambda: T.from_packed(words, 4470))
    show("BitStreamTensor.popcount[from_packed]", lambda: packed.popcount())
    show("BitStreamTensor.xor[lengths_differ]", lambda: T(100).xor(T(200)))
    show("BitStreamTensor.bundle[empty]", lambda: T.bundle([]))


# --- neuron models and learning layers ----------------------------------------------------

LIF_SETTINGS = (
    {},
    {"data_width": 12, "fraction": 4, "v_rest": -20, "v_reset": -40, "v_threshold": 300,
     "refractory_period": 0},
    {"data_width": 8, "fraction": 3, "v_threshold": 60, "refractory_period": 3},
)


# A batch splits into pool items of 64 neurons, or of 32 when there are fewer
# than 64 per thread. Whatever the pool size, the last item of 37 holds 5
# neurons, of 77 13 and of 53 21: the AVX2 form's tails of one, two and three
# vectors (the item sizes of 301 depend on the pool size).
def lif(rng):
    for i, p in enumerate(LIF_SETTINGS):
        show(f"batch_lif_run[{i}]", lambda: ve.batch_lif_run(1001, 16, 256, 90, 3, **p))
        for n_neurons, n_steps in ((37, 45), (53, 29), (77, 13), (5, 300), (301, 67)):
            currents = rng.integers(-300, 600, n_neurons).astype(np.int16)
            show(f"batch_lif_run_multi[{i},{n_neurons}x{n_steps}]",
                 lambda: ve.batch_lif_run_multi(n_neurons, n_steps, 23, 200, currents, **p))
        currents = rng.integers(-300, 600, 517).astype(np.int16)
        noises = rng.integers(-50, 50, 517).astype(np.int16)
        show(f"batch_lif_run_varying[{i}]", lambda: ve.batch_lif_run_varying(19, 240, currents, **p))
        show(f"batch_lif_run_varying[{i},noise]",
             lambda: ve.batch_lif_run_varying(19, 240, currents, noises, **p))

        neuron = ve.FixedPointLif(**p)
        drive = rng.integers(-200, 500, 200).tolist()
        show(f"FixedPointLif.step[{i}]", lambda: [neuron.step(16, 256, x, x % 7) for x in drive])
        show(f"FixedPointLif.get_state[{i}]", lambda: neuron.get_state())
        show(f"FixedPointLif.reset[{i}]", lambda: (neuron.reset(), neuron.get_state()))
        neuron.step(16, 256, 400)
        show(f"FixedPointLif.reset_state[{i}]", lambda: (neuron.reset_state(), neuron.get_state()))

    for surrogate, k in (("fast_sigmoid", None), ("superspike", 3.5), ("arctan", 2.0),
                         ("straight_through", None)):
        s = ve.SurrogateLif(surrogate=surrogate, k=k, refractory_period=1)
        drive = rng.integers(-100, 400, 60).tolist()
        show(f"SurrogateLif.forward[{surrogate}]", lambda: [s.forward(20, 250, x) for x in drive])
        show(f"SurrogateLif.trace_len[{surrogate}]", lambda: s.trace_len())
        show(f"SurrogateLif.backward[{surrogate}]",
             lambda: [s.backward(1.0 + j / 8) for j in range(len(drive))])
        s.forward(20, 250, 100)
        show(f"SurrogateLif.clear_trace[{surrogate}]", lambda: (s.clear_trace(), s.trace_len()))
        s.forward(20, 250, 100)
        show(f"SurrogateLif.reset[{surrogate}]", lambda: (s.reset(), s.trace_len(), s.forward(0, 0, 0)))
    show("SurrogateLif.backward[before_forward]", lambda: ve.SurrogateLif().backward(1.0))
    show("SurrogateLif[unknown_surrogate]", lambda: ve.SurrogateLif(surrogate="cubic"))


def dense(rng):
    for n_inputs, n_neurons, length in ((13, 7, 1000), (5, 3, 4099), (67, 9, 257), (3, 2, 40001)):
        tag = f"{n_inputs}x{n_neurons},{length}"
        layer = ve.DenseLayer(n_inputs, n_neurons, length, 24301 + n_inputs)
        show(f"DenseLayer.get_weights[{tag}]", lambda: layer.get_weights())
        x = rng.random(n_inputs)
        show(f"DenseLayer.forward[{tag}]", lambda: layer.forward(x.tolist(), 9))
        show(f"DenseLayer.forward_fast[{tag}]", lambda: layer.forward_fast(x.tolist(), 9))
        show(f"DenseLayer.forward_numpy[{tag}]", lambda: layer.forward_numpy(x, 9))
        batch = rng.random((11, n_inputs))
        show(f"DenseLayer.forward_batch_numpy[{tag}]", lambda: layer.forward_batch_numpy(batch, 3))
        packed = ve.batch_encode_numpy(x, length, 5)
        show(f"DenseLayer.forward_prepacked[{tag}]", lambda: layer.forward_prepacked(packed.tolist()))
        show(f"DenseLayer.forward_prepacked_numpy[{tag}]", lambda: layer.forward_prepacked_numpy(packed))
        weights = rng.random((n_neurons, n_inputs))
        show(f"DenseLayer.set_weights[{tag}]",
             lambda: (layer.set_weights(weights), layer.get_weights(), layer.forward_fast(x)))
        show(f"DenseLayer.refresh_packed_weights[{tag}]",
             lambda: (layer.refresh_packed_weights(), layer.forward(x)))
    show("DenseLayer.forward_batch_numpy[no_neurons]",
         lambda: ve.DenseLayer(3, 0).forward_batch_numpy(np.zeros((2, 3))))

    for surrogate in ("fast_sigmoid", "arctan"):
        layer = ve.DifferentiableDenseLayer(11, 5, 1000, 77, surrogate)
        x = rng.random(11)
        show(f"DifferentiableDenseLayer.forward[{surrogate}]", lambda: layer.forward(x, 3))
        grads = show(f"DifferentiableDenseLayer.backward[{surrogate}]",
                     lambda: layer.backward(rng.random(5) - 0.5))
        show(f"DifferentiableDenseLayer.update_weights[{surrogate}]",
             lambda: (layer.update_weights(grads[1], 0.25), layer.forward(x, 3)))
        show(f"DifferentiableDenseLayer.get_weights[{surrogate}]", lambda: layer.get_weights())
        show(f"DifferentiableDenseLayer.clear_cache[{surrogate}]",
             lambda: (layer.clear_cache(), layer.backward([1.0] * 5)))


def attention_and_graphs(rng):
    # The last shape has enough blocks of query rows to split over the pool; its SC
    # streams are short, since every product draws one stream per bit.
    for rows, keys, dims, v_cols, heads, length in ((9, 11, 13, 5, 1, 1000), (1, 1, 1, 1, 1, 1000),
                                                    (17, 33, 24, 9, 3, 200), (41, 67, 35, 5, 5, 67)):
        tag = f"{rows}x{keys}x{dims}x{v_cols}"
        att = ve.StochasticAttention(dims)
        q, k, v = rng.random((rows, dims)), rng.random((keys, dims)), rng.random((keys, v_cols))
        show(f"StochasticAttention.forward[{tag}]", lambda: att.forward(q, k, v))
        show(f"StochasticAttention.forward_sc[{tag},{length}]",
             lambda: att.forward_sc(q, k, v, length, 5))
        show(f"StochasticAttention.forward_multihead[{tag},{heads}]",
             lambda: att.forward_multihead(q, k, v, heads))
    show("StochasticAttention.forward_multihead[columns_not_divisible]",
         lambda: att.forward_multihead(q, k, v, 3))

    for nodes, features, length in ((11, 7, 1000), (3, 1, 1000), (19, 16, 200), (61, 17, 67)):
        tag = f"{nodes}x{features}"
        adj = (rng.random((nodes, nodes)) < 0.4).astype(float)
        graph = ve.StochasticGraphLayer(adj, features, 42 + nodes)
        x = rng.random((nodes, features))
        show(f"StochasticGraphLayer.get_weights[{tag}]", lambda: graph.get_weights())
        show(f"StochasticGraphLayer.forward[{tag}]", lambda: graph.forward(x))
        show(f"StochasticGraphLayer.forward_sc[{tag},{length}]",
             lambda: graph.forward_sc(x, length, 3))
        weights = (rng.random(features * features) - 0.5).tolist()
        show(f"StochasticGraphLayer.set_weights[{tag}]",
             lambda: (graph.set_weights(weights), graph.forward(x), graph.forward_sc(x, 67, 4)))
    # Identity adjacency and weights make forward() the tanh of the features, here at
    # arguments where the C library's tanh rounds differently with and without FMA.
    graph = ve.StochasticGraphLayer(np.eye(1), 4, 1)
    graph.set_weights(np.eye(4).ravel())
    x = np.array([[325 / 4096, 670 / 4096, float.fromhex("-0x1.14599a334d4b0p-1"),
                   float.fromhex("-0x1.39570026937b0p-3")]])
    show("StochasticGraphLayer.forward[identity]", lambda: graph.forward(x))


# --- IR compiler --------------------------------------------------------------------------

def ir():
    b = ve.ScGraphBuilder("every_op")
    ids = [
        x := show("ScGraphBuilder.input", lambda: b.input("x", "rate")),
        current := b.input("current", "fixed<16,8>"),
        c := show("ScGraphBuilder.constant_f64", lambda: b.constant_f64(0.375, "rate")),
        i := show("ScGraphBuilder.constant_i64", lambda: b.constant_i64(3, "i16")),
        e := show("ScGraphBuilder.encode", lambda: b.encode(x, 1000, 44257)),
        a := show("ScGraphBuilder.bitwise_and", lambda: b.bitwise_and(e, b.encode(c, 1000, 257))),
        p := show("ScGraphBuilder.popcount", lambda: b.popcount(a)),
        spike := show("ScGraphBuilder.lif_step", lambda: b.lif_step(current, i, i, i, 12, 4)),
        d := show("ScGraphBuilder.dense_forward",
                  lambda: b.dense_forward(x, c, i, i, 3, 5, 16, 257, 99)),
        s := show("ScGraphBuilder.scale", lambda: b.scale(p, 0.75)),
        o := show("ScGraphBuilder.offset", lambda: b.offset(s, -1.5)),
        q := show("ScGraphBuilder.div_const", lambda: b.div_const(o, 3)),
    ]
    show("ScGraphBuilder.output", lambda: [b.output("y", q), b.output("spike", spike),
                                           b.output("dense", d)])
    show("ScGraphBuilder.encode[bad_seed]", lambda: b.encode(x, 64, 1 << 16))
    graph = show("ScGraphBuilder.build", lambda: b.build())
    show("ScGraphBuilder.build[twice]", lambda: b.build())
    show("ScGraph.len", lambda: (graph.len(), len(ids)))
    show("ScGraph.__len__", lambda: len(graph))
    show("ScGraph.is_empty", lambda: (graph.is_empty(), ve.ScGraphBuilder("e").build().is_empty()))
    show("ScGraph.num_inputs", lambda: graph.num_inputs())
    show("ScGraph.num_outputs", lambda: graph.num_outputs())
    show("ScGraph.name", lambda: graph.name)
    show("ScGraph.__repr__", lambda: repr(graph))
    text = show("ir_print", lambda: ve.ir_print(graph))
    show("ir_parse", lambda: ve.ir_print(ve.ir_parse(text)))
    show("ir_parse[bad_text]", lambda: ve.ir_parse("sc.graph @g {\n  %0 = sc.nothing\n}\n"))
    show("ir_verify", lambda: ve.ir_verify(graph))
    show("ir_verify[findings]", lambda: ve.ir_verify(
        ve.ir_parse("sc.graph @g {\n  %0 = sc.popcount %1 : u64\n  %1 = sc.popcount %0 : u64\n}\n")))
    show("ir_emit_sv", lambda: ve.ir_emit_sv(graph))


# --- oscillator dynamics ------------------------------------------------------------------

def oscillators(rng):
    for n in (1, 8, 37, 70):
        omega = (rng.random(n) - 0.5) * 0.2
        coupling = rng.random((n, n)) * (2.0 / n)
        phases = rng.random(n) * 6.283185307179586
        solver = ve.KuramotoSolver(omega, coupling, phases, 0.3)
        show(f"KuramotoSolver.order_parameter[{n}]", lambda: solver.order_parameter())
        show(f"KuramotoSolver.step[{n}]", lambda: [solver.step(0.05, seed) for seed in (0, 7)])
        show(f"KuramotoSolver.run[{n}]", lambda: solver.run(40, 0.05, 11))
        show(f"KuramotoSolver.get_phases[{n}]", lambda: solver.get_phases())
        w, h = (rng.random(n * n) - 0.5).tolist(), rng.random(n * n) - 0.5
        solver.set_field_pressure(0.75)
        show(f"KuramotoSolver.step_tkrv[{n}]",
             lambda: solver.step_tkrv(0.02, 40, w, 0.5, h, -1.25))
        show(f"KuramotoSolver.run_tkrv[{n}]",
             lambda: solver.run_tkrv(20, 0.02, 41, w_flat=w, sigma_g=0.5, dwqz_weight=0.0))
        show(f"KuramotoSolver.set_field_pressure[{n}]",
             lambda: (solver.set_field_pressure(0.0), solver.step_tkrv(0.02, 3)))
        # Phases far out take the system sine beyond the vector reduction's range.
        far = (rng.random(n) - 0.5) * 2.0**24
        show(f"KuramotoSolver.set_phases[{n}]",
             lambda: (solver.set_phases(far), solver.step(0.01), solver.get_phases()))
        show(f"KuramotoSolver.set_coupling[{n}]",
             lambda: (solver.set_coupling(coupling.T.copy()), solver.run(5, 0.05, 2)))
    # Stiff networks: with large couplings, noise and steps every bit of the sines, the
    # sums and the noise reaches the phases, where a gentle network rounds most away.
    for n in (12, 70):
        omega, phases = rng.random(n) - 0.5, rng.random(n) * 6.283185307179586
        coupling = (rng.random((n, n)) - 0.5) * 2000.0
        w, h = (rng.random(n * n) - 0.5) * 1000.0, (rng.random(n * n) - 0.5) * 1000.0
        solver = ve.KuramotoSolver(omega, coupling, phases, 1000.0)
        show(f"KuramotoSolver.run[stiff,{n}]", lambda: (solver.run(12, 1.0, 5), solver.get_phases()))
        solver.set_field_pressure(1000.0)
        show(f"KuramotoSolver.run_tkrv[stiff,{n}]",
             lambda: (solver.run_tkrv(6, 1.0, 6, w, 1.0, h, 1.0), solver.get_phases()))
    solver = ve.KuramotoSolver([0.1] * 4, np.ones((4, 4)), [0.0, 1.0, 2.0, 3.0])
    show("KuramotoSolver.step_tkrv[w_flat_length]",
         lambda: solver.step_tkrv(0.1, 1, [1.0] * 3, 0.5, [1.0] * 16, 1.0))

    m = ve.KVRMMetrics()
    for j in range(3):
        weights, metrics = rng.random(7).tolist(), rng.random(7).tolist()
        show(f"KVRMMetrics.global_coherence[{j}]", lambda: m.global_coherence(weights, metrics))
        phases, glyph = (rng.random(5 + 13 * j) * 6.3).tolist(), rng.random(6).tolist()
        show(f"KVRMMetrics.consciousness_index[{j}]", lambda: m.consciousness_index(phases, glyph))
    show("KVRMMetrics.consciousness_index[short_glyph]",
         lambda: ve.KVRMMetrics.consciousness_index([], [1] * 5))


def main():
    print("simd_tier", ve.simd_tier())
    show("__version__", lambda: ve.__version__)
    rng = np.random.default_rng(20260101)
    for part in (bit_lists, bit_arrays, encoders, hypervectors, lif, dense, attention_and_graphs):
        part(rng)
    ir()
    oscillators(rng)
    # Last, once the parallel calls above have created the pool whatever its size: a
    # count of 0 leaves it as it is, any other count is refused.
    show("set_num_threads[0]", lambda: ve.set_num_threads(0))
    show("set_num_threads[2]", lambda: ve.set_num_threads(2))
    show("simd_tier", lambda: ve.simd_tier() in ("avx512-vpopcntdq", "avx512bw", "avx512f",
                                                 "avx2", "popcnt", "portable"))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
