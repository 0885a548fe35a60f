import numpy as np
import pytest

import velkora_engine as ve
from leak_check import allocated_growth, swallow

ALL_ONES = 2**64 - 1
NOT_CONTIGUOUS = "Cannot read numpy array: The given array is not contiguous"


def internal_failure_of(call):
    with pytest.raises(BaseException) as info:
        call()
    assert type(info.value).__bases__ == (BaseException,)
    return str(info.value)


def test_pack_matches_the_list_form_for_every_length():
    rng = np.random.default_rng(5)
    for n in range(0, 200):
        bits = rng.integers(0, 3, n, dtype=np.uint8) * rng.integers(0, 200, n, dtype=np.uint8)
        packed = ve.pack_bitstream_numpy(bits)
        assert packed.dtype == np.uint64 and packed.shape == ((n + 63) // 64,)
        assert packed.tolist() == ve.pack_bitstream(bits.tolist())


def test_results_are_new_writeable_arrays_owning_their_buffer():
    packed = ve.pack_bitstream_numpy(np.ones(65, dtype=np.uint8))
    assert packed.tolist() == [ALL_ONES, 1]
    assert packed.flags.writeable and packed.flags.c_contiguous and packed.base is not None
    packed[0] = 0
    bits = ve.unpack_bitstream_numpy(np.array([5], dtype=np.uint64), 3)
    assert bits.dtype == np.uint8 and bits.tolist() == [1, 0, 1] and bits.flags.writeable


def test_empty_arrays():
    assert ve.pack_bitstream_numpy(np.zeros(0, dtype=np.uint8)).shape == (0,)
    empty = np.zeros(0, dtype=np.uint64)
    assert ve.popcount_numpy(empty) == 0
    assert ve.unpack_bitstream_numpy(empty, 0).shape == (0,)
    text = internal_failure_of(lambda: ve.unpack_bitstream_numpy(empty, 1))
    assert "len is 0" in text and "index is 0" in text


def test_popcount_and_unpack():
    words = np.array([ALL_ONES, 1, 1 << 63], dtype=np.uint64)
    assert ve.popcount_numpy(words) == 66
    five = np.array([5], dtype=np.uint64)
    assert ve.unpack_bitstream_numpy(five, 64).tolist() == [1, 0, 1] + [0] * 61
    text = internal_failure_of(lambda: ve.unpack_bitstream_numpy(five, 65))
    assert "len is 1" in text and "index is 1" in text


def test_read_only_and_one_element_strided_inputs_are_accepted():
    bits = np.ones(10, dtype=np.uint8)
    bits.flags.writeable = False
    assert ve.pack_bitstream_numpy(bits).tolist() == [1023]
    words = np.array([7, 0, 0], dtype=np.uint64)[::5]
    assert ve.popcount_numpy(words) == 3


@pytest.mark.parametrize("func, arg, target", [
    (ve.pack_bitstream_numpy, np.ones(3, dtype=bool), "ndarray[uint8, ndim=1]"),
    (ve.pack_bitstream_numpy, np.ones(3, dtype=np.int8), "ndarray[uint8, ndim=1]"),
    (ve.pack_bitstream_numpy, [1, 0], "ndarray[uint8, ndim=1]"),
    (ve.pack_bitstream_numpy, np.ones((2, 2), dtype=np.uint8), "ndarray[uint8, ndim=1]"),
    (ve.popcount_numpy, np.ones(3, dtype=np.uint32), "ndarray[uint64, ndim=1]"),
    (ve.popcount_numpy, np.ones(3, dtype=np.int64), "ndarray[uint64, ndim=1]"),
    (ve.popcount_numpy, np.ones(3, dtype=np.float64), "ndarray[uint64, ndim=1]"),
])
def test_wrong_arrays(func, arg, target):
    name = "bits" if func is ve.pack_bitstream_numpy else "packed"
    with pytest.raises(TypeError) as info:
        func(arg)
    assert str(info.value) == (
        f"argument '{name}': '{type(arg).__name__}' object cannot be converted to '{target}'")


def test_equivalent_element_types_are_accepted():
    assert ve.popcount_numpy(np.array([3], dtype=np.dtype("<u8"))) == 2
    assert ve.pack_bitstream_numpy(np.array([1], dtype=np.ubyte)).tolist() == [1]


@pytest.mark.parametrize("view", [lambda a: a[::2], lambda a: a[::-1]])
def test_non_contiguous_inputs(view):
    with pytest.raises(ValueError) as info:
        ve.pack_bitstream_numpy(view(np.ones(10, dtype=np.uint8)))
    assert str(info.value) == NOT_CONTIGUOUS
    words = view(np.ones(10, dtype=np.uint64))
    for call in (lambda: ve.popcount_numpy(words), lambda: ve.unpack_bitstream_numpy(words, 3)):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == NOT_CONTIGUOUS


def test_length_errors_come_before_the_contiguity_check():
    strided = np.ones(10, dtype=np.uint64)[::2]
    with pytest.raises(OverflowError):
        ve.unpack_bitstream_numpy(strided, -1)
    with pytest.raises(TypeError, match="argument 'original_length'"):
        ve.unpack_bitstream_numpy(strided, "x")


def test_huge_lengths_fail_cleanly():
    # The bounds check comes before the result is allocated.
    one_word = np.zeros(1, dtype=np.uint64)
    text = internal_failure_of(lambda: ve.unpack_bitstream_numpy(one_word, 2**63))
    assert text == "index out of bounds: the len is 1 but the index is 1"


def test_docs():
    assert ve.pack_bitstream_numpy.__doc__ == (
        "Pack a 1-D numpy uint8 array into packed u64 words, returning a numpy array.\n"
        "Zero-copy input, single-allocation output.")
    assert ve.popcount_numpy.__doc__ == "Popcount on a numpy uint64 array \u2014 zero-copy input."
    assert ve.unpack_bitstream_numpy.__doc__ == "Unpack a numpy uint64 array back to a numpy uint8 array."
    assert ve.unpack_bitstream_numpy.__text_signature__ == "(packed, original_length)"


@pytest.mark.parametrize("call", [
    swallow(ve.pack_bitstream_numpy, np.ones(100, dtype=np.uint8)),
    swallow(ve.pack_bitstream_numpy, np.ones(100, dtype=np.uint8)[::2]),
    swallow(ve.pack_bitstream_numpy, [1, 2]),
    swallow(ve.unpack_bitstream_numpy, np.ones(3, dtype=np.uint64), 100),
    swallow(ve.unpack_bitstream_numpy, np.ones(1, dtype=np.uint64), 100),
    swallow(ve.batch_encode_numpy, np.linspace(0, 1, 5), 100),
    swallow(ve.batch_encode, np.linspace(0, 1, 5), 100),
    swallow(ve.batch_encode, np.linspace(0, 1, 5)[::2], 100),
], ids=range(8))
def test_no_leaks(call):
    assert allocated_growth(call, rounds=2000) < 100
