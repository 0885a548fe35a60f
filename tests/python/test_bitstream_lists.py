import pytest

import velkora_engine as ve

ALL_ONES = 2**64 - 1
BITS_ERROR = "Expected a 1-D or 2-D array of uint8 bits."
WORDS_ERROR = "Expected packed uint64 words as 1-D or 2-D sequence."


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


@pytest.mark.parametrize("bits, words", [
    ([1, 0, 1], [5]),
    ([2, 0, 255], [5]),
    ((1, 0, 1), [5]),
    (b"\x01\x00\x01", [5]),
    (bytearray(b"\x00\x01"), [2]),
    ([True, False, True], [5]),
    ([Index(1), 0, Index(9)], [5]),
    ([1] * 65, [ALL_ONES, 1]),
    ([0] * 64 + [1], [0, 1]),
    ([], []),
    ([[]], [[]]),
    ([[1], [0, 1]], [[1], [2]]),
    ([b"\x01", (0, 1)], [[1], [2]]),
    (range(2), [2]),
])
def test_pack(bits, words):
    assert ve.pack_bitstream(bits) == words


@pytest.mark.parametrize("bits", [
    [256], [-1], [0.0], "101", [[1], 1], [1, [1]], None, 5, [[1, "a"]], ["1"], {1: 1}, {1, 0},
    (b for b in [1]), [["10"]],
])
def test_pack_refuses(bits):
    with pytest.raises(ValueError) as info:
        ve.pack_bitstream(bits)
    assert str(info.value) == BITS_ERROR


def test_pack_discards_errors_of_the_readings():
    class Boom:
        def __index__(self):
            raise KeyError("inner")

    with pytest.raises(ValueError, match=BITS_ERROR):
        ve.pack_bitstream([Boom()])


@pytest.mark.parametrize("packed, count", [
    ([], 0), ([[], []], 0), ([ALL_ONES, 1], 65), ([[1], [3, 7]], 6), ((ALL_ONES,) * 5, 320),
])
def test_popcount(packed, count):
    assert ve.popcount(packed) == count


def test_popcount_reads_flat_lists_as_iteration_would():
    np = pytest.importorskip("numpy")
    # A 0-d array passes the sequence check but is no row: the 2-D reading
    # fails on it and the flat one reads it as an integer.
    assert ve.popcount([np.array(3, dtype=np.uint64), 1]) == 3
    assert ve.popcount((np.array(3, dtype=np.uint64),)) == 2

    words = []

    class Grows:
        def __index__(self):
            words.append(7)  # read as well, as a list iterator would
            return 1

    words += [Grows(), 1]
    assert ve.popcount(words) == 5


@pytest.mark.parametrize("packed", [[-1], [2**64], [1.0], "1", None, [[1], 1]])
def test_popcount_refuses(packed):
    with pytest.raises(ValueError) as info:
        ve.popcount(packed)
    assert str(info.value) == WORDS_ERROR


@pytest.mark.parametrize("args, bits", [
    (([5], 3), [1, 0, 1]),
    (([5], 0), []),
    (([5], 64), [1, 0, 1] + [0] * 61),
    (([], 5), []),
    (([[5], [3]], 5), [[1, 0], [1, 1]]),
    (([[5], [3]], 5, (2, 3)), [[1, 0, 1], [1, 1, 0]]),
    (([5], 3, (9, 9)), [1, 0, 1]),
    (([ALL_ONES, 1], 66), [1] * 65 + [0]),
])
def test_unpack(args, bits):
    assert ve.unpack_bitstream(*args) == bits


def test_unpack_keywords():
    assert ve.unpack_bitstream(original_shape=(1, 2), original_length=0, packed=[[3]]) == [[1, 1]]


def internal_failure_of(call):
    with pytest.raises(BaseException) as info:
        call()
    assert not isinstance(info.value, Exception), "internal failures derive from BaseException only"
    return str(info.value)


def test_unpack_beyond_the_words_is_an_internal_failure():
    text = internal_failure_of(lambda: ve.unpack_bitstream([5], 65))
    assert "len is 1" in text and "index is 1" in text
    text = internal_failure_of(lambda: ve.unpack_bitstream([[5], []], 2, (2, 1)))
    assert "len is 0" in text and "index is 0" in text


@pytest.mark.parametrize("args, exc, text", [
    (([[5], [3]], 5, (3, 3)), ValueError, "original_shape batch 3 does not match packed batch 2."),
    (([5], 3, [2, 3]), TypeError,
     "argument 'original_shape': 'list' object cannot be converted to 'PyTuple'"),
    (([5], 3, (2,)), ValueError, "expected tuple of length 2, but got tuple of length 1"),
    (([5], 3, (2, 3, 4)), ValueError, "expected tuple of length 2, but got tuple of length 3"),
    (([5], 3, (2, -1)), OverflowError, "can't convert negative int to unsigned"),
    (([5], 3, (2, 1.5)), TypeError,
     "argument 'original_shape': 'float' object cannot be interpreted as an integer"),
    (([5], -3), OverflowError, "can't convert negative int to unsigned"),
    (([5], "3"), TypeError,
     "argument 'original_length': 'str' object cannot be interpreted as an integer"),
    (([-5], 3), ValueError, WORDS_ERROR),
    # The length and the shape are converted before the words are read.
    (([-5], 3, [1]), TypeError,
     "argument 'original_shape': 'list' object cannot be converted to 'PyTuple'"),
    (("x", "3"), TypeError,
     "argument 'original_length': 'str' object cannot be interpreted as an integer"),
])
def test_unpack_errors(args, exc, text):
    with pytest.raises(exc) as info:
        ve.unpack_bitstream(*args)
    assert str(info.value) == text


def test_round_trip_of_uneven_rows():
    rows = [[1, 0, 1, 1] * 20, [], [0, 1] * 70]
    packed = ve.pack_bitstream(rows)
    assert [ve.unpack_bitstream(p, len(r)) for p, r in zip(packed, rows)] == rows
    assert ve.popcount(packed) == sum(map(sum, rows))


def test_docs():
    assert ve.pack_bitstream.__doc__ is None  # empty description
    assert ve.pack_bitstream.__text_signature__ == "(bits)"
    assert ve.unpack_bitstream.__text_signature__ == "(packed, original_length, original_shape=None)"
    assert ve.popcount.__text_signature__ == "(packed)"
