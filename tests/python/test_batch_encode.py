import math

import numpy as np
import pytest

import reference_rng as ref
import velkora_engine as ve

NOT_CONTIGUOUS = "Cannot read probs: The given array is not contiguous"


def test_batch_encode_matches_the_chacha8_float_compare_model():
    probs = [0.5, 0.0, 1.0, 0.3, float("nan"), -2.0, 7.5]
    rows = ve.batch_encode(np.array(probs), length=100, seed=7)
    rng = ref.ChaCha8(7)
    assert rows == [ref.float_compare_words(p, 100, rng) for p in probs]


def test_batch_encode_numpy_matches_the_per_row_xoshiro_byte_model():
    probs = np.array([0.5, 0.0, 1.0, 0.003, 0.00390625, float("nan"), -3.0, 0.25])
    for length in (1, 63, 64, 65, 100, 200):
        out = ve.batch_encode_numpy(probs, length, 11)
        expected = [ref.byte_threshold_words(p, length, ref.Xoshiro256pp(11 + i))
                    for i, p in enumerate(probs)]
        assert out.tolist() == expected, length


def test_shapes_and_padding():
    probs = np.array([1.0, 1.0])
    assert ve.batch_encode(np.array([])) == []
    assert ve.batch_encode_numpy(np.array([])).shape == (0, 16)
    assert ve.batch_encode(probs, length=0) == [[], []]
    assert ve.batch_encode_numpy(probs, length=0).shape == (2, 0)
    rows = ve.batch_encode(probs, length=100)
    assert all(r[1] == (1 << 36) - 1 and r[0] == 2**64 - 1 for r in rows)
    arr = ve.batch_encode_numpy(probs, length=100)
    assert arr.shape == (2, 2) and arr.dtype == np.uint64 and arr.flags.c_contiguous
    assert not np.any(arr[:, 1] >> np.uint64(36))


def test_rule_properties():
    ones = ve.batch_encode_numpy(np.array([1.0]), length=1 << 16, seed=3)
    zeros_set = (1 << 16) - sum(bin(int(w)).count("1") for w in ones[0])
    assert 150 < zeros_set < 370  # about one bit in 256 stays clear
    assert not ve.batch_encode_numpy(np.array([0.001, 0.0, -3.0]), 4096).any()
    nan_row = ve.batch_encode_numpy(np.array([math.nan]), 4096)[0]
    assert sum(bin(int(w)).count("1") for w in nan_row) > 4000
    assert ve.batch_encode(np.array([math.nan]), 4096) == [[0] * 64]


def test_row_independence_and_dependence():
    probs = np.array([0.2, 0.5, 0.7])
    full = ve.batch_encode_numpy(probs, 300, 9)
    assert full[2].tolist() == ve.batch_encode_numpy(probs[2:], 300, 11)[0].tolist()
    lists = ve.batch_encode(probs, 300, 9)
    assert lists[:2] == ve.batch_encode(probs[:2], 300, 9)
    assert ve.batch_encode(np.array([0.5]), 1024, 7) != ve.batch_encode_numpy(np.array([0.5]), 1024, 7).tolist()


def test_seed_wraps():
    probs = np.array([0.5, 0.5])
    out = ve.batch_encode_numpy(probs, 128, 2**64 - 1)
    assert out[1].tolist() == ve.batch_encode_numpy(probs[:1], 128, 0)[0].tolist()


@pytest.mark.parametrize("func", [ve.batch_encode, ve.batch_encode_numpy])
def test_argument_errors(func):
    for bad in ([0.5], np.array([0.5], dtype=np.float32), np.zeros((1, 1))):
        with pytest.raises(TypeError) as info:
            func(bad)
        assert str(info.value) == (
            f"argument 'probs': '{type(bad).__name__}' object cannot be converted to 'ndarray[float64, ndim=1]'")
    strided = np.linspace(0, 1, 10)[::2]
    with pytest.raises(ValueError) as info:
        func(strided)
    assert str(info.value) == NOT_CONTIGUOUS
    with pytest.raises(OverflowError):
        func(strided, -1)
    with pytest.raises(TypeError, match="argument 'seed'"):
        func(strided, 8, 1.5)
    assert len(func(np.linspace(0, 1, 10)[3:4:5], 8)) == 1


def test_docs():
    assert ve.batch_encode.__doc__ == (
        "Bernoulli-encode a numpy float64 array into packed bitstream words.\n\n"
        "Returns nested packed words with shape (n_probs, ceil(length / 64)).")
    assert ve.batch_encode_numpy.__doc__ == (
        "Bernoulli-encode a numpy float64 array into a 2-D numpy uint64 array.\n\n"
        "Returns shape `(n_probs, ceil(length / 64))`.")
    assert ve.batch_encode_numpy.__text_signature__ == "(probs, length=1024, seed=44257)"
