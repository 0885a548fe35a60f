import math

import numpy as np
import pytest

import velkora_engine as ve
from leak_check import allocated_growth, swallow
from reference_rng import ChaCha8, Xoshiro256pp, byte_threshold_words, draw_f64, float_compare_words

D = ve.DenseLayer
M64 = (1 << 64) - 1
NAN = float("nan")
PACKED_KINDS = "packed_inputs must be a 2-D numpy uint64 array or list[list[int]]."
POOL_TEXT = "Cannot set thread pool: The global thread pool has already been initialized."


def internal_failure_of(call):
    with pytest.raises(BaseException) as info:
        call()
    assert not isinstance(info.value, Exception), "internal failures derive from BaseException only"
    return str(info.value)


def same(got, want):
    """Equal element by element, NaN equal to NaN."""
    got, want = list(got), list(want)
    return len(got) == len(want) and all(
        (math.isnan(a) and math.isnan(b)) or a == b for a, b in zip(got, want))


class LayerModel:
    """The layer's stream arithmetic in plain Python: ChaCha8 weights, their
    byte-threshold streams from seed + 1, and AND-and-count forwards."""

    def __init__(self, n_inputs, n_neurons, length=1024, seed=24301):
        rng = ChaCha8(seed)
        self.length = length
        self.weight_seed = (seed + 1) & M64
        self.set_weights([[draw_f64(rng) for _ in range(n_inputs)] for _ in range(n_neurons)])

    def set_weights(self, weights):
        self.weights = weights
        rng = ChaCha8(self.weight_seed)
        self.streams = [[byte_threshold_words(w, self.length, rng) for w in row] for row in weights]

    def count(self, inputs):
        totals = [sum((a & b).bit_count() for s, x in zip(row, inputs) for a, b in zip(s, x))
                  for row in self.streams]
        return [t / self.length if self.length else NAN for t in totals]

    def forward(self, values, seed=44257):
        rng = Xoshiro256pp(seed)
        return self.count([float_compare_words(v, self.length, rng) for v in values])

    def forward_fast(self, values, seed=44257):
        return self.count([byte_threshold_words(v, self.length, Xoshiro256pp((seed + i) & M64))
                           for i, v in enumerate(values)])


SHAPES = [(3, 2, 100, 5), (4, 9, 70, 24301), (2, 1, 64, 0), (1, 8, 1, M64)]


# --- class and docs -----------------------------------------------------------

def test_class_and_method_docs():
    assert not D.__doc__
    assert D.__text_signature__ == "(n_inputs, n_neurons, length=1024, seed=24301)"
    assert D.__module__ == "velkora_engine.velkora_engine"
    docs = {
        "get_weights": ("($self)", None),
        "set_weights": ("($self, weights)", None),
        "refresh_packed_weights": ("($self)", None),
        "forward": ("($self, input_values, seed=44257)", None),
        "forward_fast": ("($self, input_values, seed=44257)", None),
        "forward_numpy": ("($self, input_values, seed=44257)",
                          "Dense forward accepting numpy input and returning numpy output.\n\n"
                          "This performs parallel encoding + parallel compute in one FFI call."),
        "forward_batch_numpy": ("($self, inputs, seed=44257)",
                                "Dense forward for a batch of input samples in one FFI call.\n\n"
                                "`inputs` must be a contiguous float64 array of shape (n_samples, n_inputs).\n"
                                "Returns float64 array of shape (n_samples, n_neurons)."),
        "forward_prepacked": ("($self, packed_inputs)",
                              "Forward pass with pre-packed input bitstreams.\n\n"
                              "Accepts either:\n"
                              "- 2-D numpy array of dtype uint64 with shape (n_inputs, words)\n"
                              "- list[list[int]]"),
        "forward_prepacked_numpy": ("($self, packed_inputs)",
                                    "Dense forward with pre-packed numpy 2-D input (true zero-copy).\n\n"
                                    "Accepts a contiguous numpy uint64 array of shape (n_inputs, words).\n"
                                    "This avoids all row-copying that the `forward_prepacked` method does."),
    }
    for name, (signature, doc) in docs.items():
        method = getattr(D, name)
        assert method.__text_signature__ == signature, name
        assert (method.__doc__ or None) == doc, name
    public = {n for n in dir(D) if not n.startswith("_")}
    assert public == set(docs)


# --- stream arithmetic against the plain-Python model --------------------------

@pytest.mark.parametrize("n_inputs, n_neurons, length, seed", SHAPES)
def test_weights_and_every_forward_match_the_model(n_inputs, n_neurons, length, seed):
    layer, model = D(n_inputs, n_neurons, length, seed), LayerModel(n_inputs, n_neurons, length, seed)
    assert layer.get_weights() == model.weights
    x = [0.9, NAN, -2.0, 0.25][:n_inputs] if n_inputs > 1 else [0.6]
    for s in (7, M64):
        assert same(layer.forward(x, s), model.forward(x, s))
        assert same(layer.forward_fast(x, s), model.forward_fast(x, s))
        assert same(layer.forward_numpy(np.array(x), s), model.forward_fast(x, s))
    rng = Xoshiro256pp(seed)
    packed = [float_compare_words(0.7, length, rng) for _ in range(n_inputs)]
    want = model.count(packed)
    assert same(layer.forward_prepacked(packed), want)
    assert same(layer.forward_prepacked(np.array(packed, dtype=np.uint64)), want)
    assert same(layer.forward_prepacked_numpy(np.array(packed, dtype=np.uint64)), want)


def test_defaults():
    model = LayerModel(2, 2, 128)
    layer = D(2, 2, 128)
    assert layer.get_weights() == model.weights == D(n_inputs=2, n_neurons=2, length=128, seed=24301).get_weights()
    assert layer.forward([0.3, 0.6]) == model.forward([0.3, 0.6], 44257) == layer.forward([0.3, 0.6], 44257)
    assert layer.forward_fast([0.3, 0.6]) == model.forward_fast([0.3, 0.6], 44257)
    assert D(1, 1).forward_numpy(np.array([0.5])).tolist() == D(1, 1, 1024, 24301).forward_fast([0.5], 44257)


def test_set_weights_is_unclamped_and_streams_clamp():
    layer, model = D(4, 2, 200, 3), LayerModel(4, 2, 200, 3)
    weights = [[-0.5, 0.001, 7.0, NAN], [1.0, 0.5, 0.25, float("inf")]]
    assert layer.set_weights(weights) is None
    model.set_weights(weights)
    assert same(sum(layer.get_weights(), []), sum(weights, []))
    x = [1.0, 1.0, 1.0, 1.0]
    assert layer.forward(x, 9) == model.forward(x, 9)
    assert layer.forward_fast(x, 9) == model.forward_fast(x, 9)


def test_weights_of_one_or_more_pack_like_one_and_tiny_ones_to_nothing():
    def output(weight):
        layer = D(1, 1, 512, 3)
        layer.set_weights([[weight]])
        return layer.forward([1.0], 2)
    assert output(7.0) == output(NAN) == output(float("inf")) == output(1.0)
    assert 0.9 < output(1.0)[0] < 1.0
    assert output(-0.5) == output(0.001) == output(0.0) == [0.0]


def test_weights_round_trip_and_refresh_keep_every_result():
    layer = D(3, 9, 300, 11)
    x = [0.2, 0.5, 0.8]
    before = (layer.forward(x, 1), layer.forward_fast(x, 1))
    layer.set_weights(layer.get_weights())
    layer.refresh_packed_weights()
    assert (layer.forward(x, 1), layer.forward_fast(x, 1)) == before
    layer.set_weights(np.array(layer.get_weights()))  # a 2-D array is a sequence of rows
    assert (layer.forward(x, 1), layer.forward_fast(x, 1)) == before
    copy = layer.get_weights()
    copy[0][0] = 5.0
    assert layer.get_weights()[0][0] != 5.0


# --- batch ---------------------------------------------------------------------

def test_batch_rows_are_fast_forwards_with_strided_seeds():
    layer = D(5, 9, 130, 2)
    inputs = np.random.default_rng(1).random((4, 5))
    out = layer.forward_batch_numpy(inputs, 7)
    assert out.shape == (4, 9) and out.dtype == np.float64 and out.flags.c_contiguous
    for s in range(4):
        assert out[s].tolist() == layer.forward_fast(inputs[s].tolist(), s * 1000000 + 7)
    assert np.array_equal(layer.forward_batch_numpy(inputs), layer.forward_batch_numpy(inputs, 44257))
    # Seeds wrap: sample 1 of seed 2**64 - 1 starts at 999999.
    assert layer.forward_batch_numpy(inputs, M64)[1].tolist() == layer.forward_fast(inputs[1].tolist(), 999999)
    assert layer.forward_batch_numpy(np.zeros((0, 5))).shape == (0, 9)


def test_batch_reads_a_column_major_array_by_rows():
    layer = D(3, 2, 64, 4)
    inputs = np.random.default_rng(2).random((4, 3))
    assert np.array_equal(layer.forward_batch_numpy(np.asfortranarray(inputs), 5),
                          layer.forward_batch_numpy(inputs, 5))


# --- prepacked -------------------------------------------------------------------

def test_prepacked_reads_any_layout_and_nested_sequences():
    layer = D(4, 3, 150, 6)
    words = np.random.default_rng(3).integers(0, 2**63, size=(4, 3), dtype=np.uint64)
    want = layer.forward_prepacked(words.tolist())
    base = np.ascontiguousarray(words.T)
    for view in (words, base.T, words[::-1][::-1], np.asfortranarray(words),
                 np.repeat(words, 2, axis=1)[:, ::2]):
        assert layer.forward_prepacked(view) == want
    reversed_words = words[::-1]
    assert layer.forward_prepacked(reversed_words) == layer.forward_prepacked(reversed_words.copy())
    assert layer.forward_prepacked(words.astype(np.int64)) == want
    assert layer.forward_prepacked(tuple(tuple(int(w) for w in row) for row in words)) == want
    assert layer.forward_prepacked_numpy(words).tolist() == want
    assert layer.forward_prepacked_numpy(np.asfortranarray(words)).tolist() == want
    # Bits beyond the stream length never count.
    padded = words.copy()
    padded[:, 2] |= np.uint64(~((1 << 22) - 1) & M64)
    assert layer.forward_prepacked(padded) == want


@pytest.mark.parametrize("packed", [
    np.zeros(4, dtype=np.uint64),
    [[1, 2, 3], [1, 2.5, 3], [0, 0, 0], [0, 0, 0]],
    [[1, 2, 3], [-1, 0, 0], [0, 0, 0], [0, 0, 0]],
    np.array([[1, -1, 0]] * 4, dtype=np.int64),
    "abcd",
    ["abc", "abc", "abc", "abc"],
    [[1 << 64, 0, 0]] * 4,
    [1, 2, 3, 4],
    None,
    5,
], ids=range(10))
def test_prepacked_refuses_other_kinds(packed):
    with pytest.raises(ValueError) as info:
        D(4, 3, 150, 6).forward_prepacked(packed)
    assert str(info.value) == PACKED_KINDS


# --- zero sizes ----------------------------------------------------------------------

def test_layer_without_neurons():
    layer = D(3, 0)
    assert layer.forward([0.1, 0.2, 0.3]) == layer.forward_fast([0.1, 0.2, 0.3]) == []
    assert layer.forward_numpy(np.zeros(3)).shape == (0,)
    assert layer.forward_prepacked_numpy(np.zeros((3, 16), dtype=np.uint64)).shape == (0,)
    assert layer.forward_prepacked([[0] * 16] * 3) == []
    assert layer.get_weights() == [] and layer.set_weights([]) is None
    for shape in ((0, 3), (2, 3)):
        assert internal_failure_of(lambda: layer.forward_batch_numpy(np.zeros(shape))) == \
            "chunk size must be non-zero"


def test_layer_without_inputs():
    layer = D(0, 2)
    assert layer.forward([]) == layer.forward_fast([]) == layer.forward_prepacked([]) == [0.0, 0.0]
    assert layer.forward_numpy(np.zeros(0)).tolist() == [0.0, 0.0]
    assert layer.forward_prepacked_numpy(np.zeros((0, 16), dtype=np.uint64)).tolist() == [0.0, 0.0]
    assert layer.forward_batch_numpy(np.zeros((5, 0))).tolist() == [[0.0, 0.0]] * 5
    assert layer.get_weights() == [[], []]


def test_zero_length_streams_give_nan():
    layer = D(2, 2, 0)
    for out in (layer.forward([0.5, 0.5]), layer.forward_fast([0.5, 0.5]),
                layer.forward_prepacked([[], []]), layer.forward_numpy(np.array([0.5, 0.5])),
                layer.forward_batch_numpy(np.ones((1, 2)))[0]):
        assert len(out) == 2 and all(math.isnan(v) for v in out)
    with pytest.raises(ValueError, match=r"^Packed input 0 has 1 words, expected 0\.$"):
        layer.forward_prepacked([[0], []])


# --- errors ------------------------------------------------------------------------------

F64_1D = "'ndarray' object cannot be converted to 'ndarray[float64, ndim=1]'"
F64_2D = "'ndarray' object cannot be converted to 'ndarray[float64, ndim=2]'"
U64_2D = "'ndarray' object cannot be converted to 'ndarray[uint64, ndim=2]'"
L = D(3, 2, 100, 1)


@pytest.mark.parametrize("call, exc, text", [
    (lambda: L.forward([0.5]), ValueError, "Expected input of length 3, got 1."),
    (lambda: L.forward_fast([0.5] * 4), ValueError, "Expected input of length 3, got 4."),
    (lambda: L.forward_numpy(np.zeros(2)), ValueError, "Expected input of length 3, got 2."),
    (lambda: L.forward_numpy(np.zeros(6)[::2]), ValueError,
     "Cannot read input array: The given array is not contiguous"),
    (lambda: L.forward_numpy(np.zeros(3, dtype=np.float32)), TypeError, f"argument 'input_values': {F64_1D}"),
    (lambda: L.forward_numpy(np.zeros((1, 3))), TypeError, f"argument 'input_values': {F64_1D}"),
    (lambda: L.forward_numpy([0.5, 0.5, 0.5]), TypeError,
     "argument 'input_values': 'list' object cannot be converted to 'ndarray[float64, ndim=1]'"),
    (lambda: L.forward_batch_numpy(np.zeros((2, 4))), ValueError, "Expected 3 input features, got 4."),
    (lambda: L.forward_batch_numpy(np.zeros((2, 6))[:, ::2]), ValueError,
     "Array not contiguous: The given array is not contiguous"),
    (lambda: L.forward_batch_numpy(np.zeros(3)), TypeError, f"argument 'inputs': {F64_2D}"),
    (lambda: L.forward_prepacked([[0, 0]] * 2), ValueError, "Expected 3 packed inputs, got 2."),
    (lambda: L.forward_prepacked([[0, 0], [0], [0, 0, 0]]), ValueError, "Packed input 1 has 1 words, expected 2."),
    (lambda: L.forward_prepacked(np.zeros((3, 3), dtype=np.uint64)), ValueError,
     "Packed input 0 has 3 words, expected 2."),
    (lambda: L.forward_prepacked_numpy(np.zeros((3, 3), dtype=np.uint64)), ValueError,
     "Expected 2 words per input, got 3."),
    (lambda: L.forward_prepacked_numpy(np.zeros((4, 2), dtype=np.uint64)), ValueError,
     "Expected 3 packed inputs, got 4."),
    (lambda: L.forward_prepacked_numpy(np.zeros((3, 4), dtype=np.uint64)[:, ::2]), ValueError,
     "Array not contiguous: The given array is not contiguous"),
    (lambda: L.forward_prepacked_numpy(np.zeros((3, 2), dtype=np.int64)), TypeError,
     f"argument 'packed_inputs': {U64_2D}"),
    (lambda: L.forward_prepacked_numpy([[0, 0]] * 3), TypeError,
     "argument 'packed_inputs': 'list' object cannot be converted to 'ndarray[uint64, ndim=2]'"),
    (lambda: L.set_weights([[0.5] * 3]), ValueError, "Expected 2 rows, got 1."),
    (lambda: L.set_weights([[0.5] * 3, [0.5] * 2]), ValueError, "Row 1 has length 2, expected 3."),
    (lambda: L.set_weights([[0.5] * 4, [0.5] * 2]), ValueError, "Row 0 has length 4, expected 3."),
    (lambda: L.set_weights("ab"), TypeError, "argument 'weights': Can't extract `str` to `Vec`"),
    (lambda: L.set_weights(["abc", "abc"]), TypeError, "argument 'weights': Can't extract `str` to `Vec`"),
    (lambda: L.set_weights([[0.5, "x", 0.5]] * 2), TypeError, "argument 'weights': must be real number, not str"),
    (lambda: L.forward("abc"), TypeError, "argument 'input_values': Can't extract `str` to `Vec`"),
    (lambda: L.forward([0.5, None, 0.5]), TypeError, "argument 'input_values': must be real number, not NoneType"),
    (lambda: L.forward([0.5] * 3, -1), OverflowError, "can't convert negative int to unsigned"),
    (lambda: L.forward_fast([0.5] * 3, seed=1.5), TypeError,
     "argument 'seed': 'float' object cannot be interpreted as an integer"),
    (lambda: L.forward([0.5] * 3, 1, 2), TypeError,
     "DenseLayer.forward() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda: L.forward_prepacked(), TypeError,
     "DenseLayer.forward_prepacked() missing 1 required positional argument: 'packed_inputs'"),
    (lambda: D(-1, 2), OverflowError, "can't convert negative int to unsigned"),
    (lambda: D(1, 2, seed=1 << 64), OverflowError, "int too big to convert"),
    (lambda: D(1, "2"), TypeError, "argument 'n_neurons': 'str' object cannot be interpreted as an integer"),
], ids=range(33))
def test_error_texts(call, exc, text):
    with pytest.raises(exc) as info:
        call()
    assert type(info.value) is exc
    assert str(info.value) == text


def test_failed_set_weights_keeps_the_layer():
    layer = D(2, 3, 100, 8)
    weights, out = layer.get_weights(), layer.forward([0.5, 0.5])
    for bad in ([[0.1, 0.2]] * 2, [[0.1, 0.2], [0.1], [0.1, 0.2]], [[0.1, 0.2], [0.1, 0.2], [0.1, "x"]]):
        with pytest.raises((ValueError, TypeError)):
            layer.set_weights(bad)
    assert layer.get_weights() == weights and layer.forward([0.5, 0.5]) == out


def test_float_items_convert_through_the_interpreter():
    class Half:
        def __float__(self):
            return 0.5
    layer = D(3, 2, 100, 1)
    assert layer.forward([Half(), 1, True]) == layer.forward([0.5, 1.0, 1.0])
    assert layer.forward((0.5, 1.0, 1.0)) == layer.forward(np.array([0.5, 1.0, 1.0]))


def test_modifying_the_layer_during_a_forward_is_refused():
    layer = D(2, 2, 64, 1)

    class Meddler:
        def __float__(self):
            layer.set_weights([[0.0, 0.0], [0.0, 0.0]])
            return 0.5
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        layer.forward([Meddler(), 0.5])
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        layer.forward_fast([0.5, Meddler()])


def test_too_large_batch_result_is_a_python_api_failure(capfd):
    layer = D(0, 1 << 14, 64, 1)  # 2**50 x 2**14 results cannot be held
    assert internal_failure_of(lambda: layer.forward_batch_numpy(np.zeros((1 << 50, 0)))) == \
        "Python API call failed"
    assert "array is too big" in capfd.readouterr().err


# --- worker pool -------------------------------------------------------------------------

POOL_PRELUDE = """
import numpy as np, velkora_engine as ve
def resizable():
    try:
        ve.set_num_threads(2)
    except ValueError as e:
        assert str(e) == {pool_text!r}, str(e)
        return False
    return True
""".format(pool_text=POOL_TEXT)


@pytest.mark.parametrize("call, creates_pool", [
    ("ve.DenseLayer(3, 7).forward([0.5] * 3)", False),
    ("ve.DenseLayer(3, 7).forward_fast([0.5] * 3)", False),
    ("ve.DenseLayer(3, 7).forward_numpy(np.ones(3))", False),
    ("ve.DenseLayer(3, 8).forward([0.5] * 3)", True),
    ("ve.DenseLayer(3, 8).forward_fast([0.5] * 3)", True),
    ("ve.DenseLayer(3, 8).forward_numpy(np.ones(3))", True),
    ("ve.DenseLayer(3, 1).forward_prepacked([[0] * 16] * 3)", True),
    ("ve.DenseLayer(3, 1).forward_prepacked_numpy(np.zeros((3, 16), dtype=np.uint64))", True),
    ("ve.DenseLayer(3, 1).forward_batch_numpy(np.zeros((0, 3)))", True),
    ("ve.DenseLayer(3, 9).set_weights([[0.5] * 3] * 9)", False),
], ids=range(10))
def test_which_forwards_use_the_pool(fresh, call, creates_pool):
    out = fresh(POOL_PRELUDE + f"{call}\nprint(resizable())")
    assert out.strip() == str(not creates_pool)


def test_results_do_not_depend_on_the_pool_size(fresh):
    script = """
import sys, numpy as np, velkora_engine as ve
if sys.argv[-1] != "default":
    ve.set_num_threads(int(sys.argv[-1]))
# Streams of 104 words: the fast forwards then encode their 40 inputs on the pool too.
layer = ve.DenseLayer(40, 37, 6600, 9)
x = np.random.default_rng(4).random((40, 40))  # enough samples to hand out several at a time
packed = np.random.default_rng(5).integers(0, 2**63, size=(40, 104), dtype=np.uint64)
print(repr((layer.forward(x[0].tolist(), 3), layer.forward_fast(x[1].tolist(), 3),
            layer.forward_numpy(x[2], 3).tolist(), layer.forward_batch_numpy(x, 3).tolist(),
            layer.forward_prepacked(packed), layer.forward_prepacked_numpy(packed).tolist())))
"""
    outputs = {n: fresh(f"import sys; sys.argv.append({n!r})\n" + script) for n in ("1", "3", "16", "default")}
    assert len(set(outputs.values())) == 1


LEAK_LAYER = D(4, 9, 128, 3)
WORDS_4x2 = np.ones((4, 2), dtype=np.uint64)


@pytest.mark.parametrize("call", [
    swallow(LEAK_LAYER.forward, [0.5] * 4),
    swallow(LEAK_LAYER.forward_fast, [0.5] * 3),
    swallow(LEAK_LAYER.forward_numpy, np.ones(4)),
    swallow(LEAK_LAYER.forward_numpy, np.ones(8)[::2]),
    swallow(LEAK_LAYER.forward_batch_numpy, np.ones((3, 4))),
    swallow(LEAK_LAYER.forward_batch_numpy, np.ones((3, 5))),
    swallow(LEAK_LAYER.forward_prepacked, WORDS_4x2),
    swallow(LEAK_LAYER.forward_prepacked, WORDS_4x2.T),
    swallow(LEAK_LAYER.forward_prepacked, [[1, 2], [3, -4]]),
    swallow(LEAK_LAYER.forward_prepacked_numpy, WORDS_4x2),
    swallow(LEAK_LAYER.forward_prepacked_numpy, np.asfortranarray(WORDS_4x2)),
    swallow(LEAK_LAYER.get_weights),
    swallow(LEAK_LAYER.set_weights, [[0.5] * 4] * 8),
    swallow(D(3, 0).forward_batch_numpy, np.ones((2, 3))),
], ids=range(14))
def test_no_leaks(call):
    assert allocated_growth(call, rounds=1000) < 100
