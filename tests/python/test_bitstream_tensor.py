import math

import numpy as np
import pytest

import velkora_engine as ve
from reference_rng import Xoshiro256pp

T = ve.BitStreamTensor
M64 = (1 << 64) - 1


def internal_failure_of(call):
    with pytest.raises(BaseException) as info:
        call()
    assert not isinstance(info.value, Exception), "internal failures derive from BaseException only"
    return str(info.value)


def bits_of(t):
    return [(t.data[i // 64] >> (i % 64)) & 1 for i in range(t.length)]


def with_bits(length, ones):
    words = [0] * ((length + 63) // 64)
    for i in ones:
        words[i // 64] |= 1 << (i % 64)
    return T.from_packed(words, length)


def random_tensors(count, length, seed=1):
    return [T(length, seed + i) for i in range(count)]


# --- construction -----------------------------------------------------------

@pytest.mark.parametrize("dimension, seed", [(1, 44257), (64, 0), (65, 7), (1000, M64), (3000, 12345)])
def test_construction_follows_the_top_bit_of_each_xoshiro_draw(dimension, seed):
    rng = Xoshiro256pp(seed)
    model = [1 - (rng.draw_u64() >> 63) for _ in range(dimension)]
    assert bits_of(T(dimension, seed)) == model


def test_default_tensor():
    t = T()
    assert t.length == len(t) == 10000
    assert len(t.data) == 157
    assert t.data[-1] >> 16 == 0  # bits 10000..10047
    assert t.data == T(seed=44257).data == T(10000, 44257).data == T(dimension=10000).data
    assert t.data != T(seed=1).data
    assert repr(t) == f"BitStreamTensor(length=10000, popcount={t.popcount()})"
    assert 4800 < t.popcount() < 5200


def test_empty_tensor():
    t = T(0)
    assert (t.length, t.data, len(t), bool(t)) == (0, [], 0, False)
    assert repr(t) == "BitStreamTensor(length=0, popcount=0)"
    assert t.rotate_right(5) is None and t.data == []
    assert math.isnan(t.hamming_distance(T(0, 5)))
    assert bool(T(1))


@pytest.mark.parametrize("call, exc, text", [
    (lambda: T(-1), OverflowError, "can't convert negative int to unsigned"),
    (lambda: T(1.5), TypeError, "argument 'dimension': 'float' object cannot be interpreted as an integer"),
    (lambda: T(10, seed=1 << 64), OverflowError, "int too big to convert"),
    (lambda: T(10).rotate_right(-1), OverflowError, "can't convert negative int to unsigned"),
    (lambda: T(10).xor(5), TypeError, "argument 'other': 'int' object cannot be converted to 'BitStreamTensor'"),
    (lambda: T(10).xor_inplace(None), TypeError,
     "argument 'other': 'NoneType' object cannot be converted to 'BitStreamTensor'"),
    (lambda: T(10).hamming_distance([1]), TypeError,
     "argument 'other': 'list' object cannot be converted to 'BitStreamTensor'"),
    (lambda: T.bundle([T(10), 1]), TypeError,
     "argument 'vectors': 'int' object cannot be converted to 'BitStreamTensor'"),
    (lambda: T.bundle("ab"), TypeError, "argument 'vectors': Can't extract `str` to `Vec`"),
    (lambda: T.bundle(5), TypeError, "argument 'vectors': 'int' object cannot be converted to 'Sequence'"),
    (lambda: T.from_packed("ab", 1), TypeError, "argument 'data': Can't extract `str` to `Vec`"),
    (lambda: T.from_packed([-1], 1), OverflowError, "can't convert negative int to unsigned"),
    (lambda: T.from_packed([1], -1), OverflowError, "can't convert negative int to unsigned"),
    (lambda: T(10).popcount(1), TypeError, "BitStreamTensor.popcount() takes no arguments (1 given)"),
    (lambda: T(10).xor(), TypeError, "BitStreamTensor.xor() missing 1 required positional argument: 'other'"),
])
def test_argument_errors(call, exc, text):
    with pytest.raises(exc) as info:
        call()
    assert type(info.value) is exc and str(info.value) == text


@pytest.mark.parametrize("name, signature, doc", [
    ("xor", "($self, other)", "XOR returning a new tensor (HDC bind)."),
    ("xor_inplace", "($self, other)", "In-place XOR (HDC bind)."),
    ("bundle", "(vectors)", "Majority-vote bundle of multiple tensors."),
    ("rotate_right", "($self, shift)", "Cyclic right rotation by `shift` bits (HDC permute)."),
    ("hamming_distance", "($self, other)", "Normalized Hamming distance (0.0 = identical, 1.0 = opposite)."),
    ("popcount", "($self)", "Count of set bits."),
    ("from_packed", "(data, length)", "Create from pre-packed u64 words."),
])
def test_member_docs(name, signature, doc):
    member = getattr(T, name)
    assert member.__text_signature__ == signature
    assert member.__doc__ == doc


def test_class_and_property_docs():
    assert not T.__doc__ and T.__text_signature__ == "(dimension=10000, seed=44257)"
    assert T.data.__doc__ == "Packed u64 words (read-only copy)."
    assert T.length.__doc__ == "Logical bit length."
    with pytest.raises(AttributeError):
        T(10).length = 3


# --- XOR and distance ----------------------------------------------------------

def test_xor_binds_and_self_xor_is_zero():
    a, b = T(300, 1), T(300, 2)
    c = a.xor(other=b)
    assert c.data == [x ^ y for x, y in zip(a.data, b.data)] and c.length == 300
    assert a.xor(a).data == [0] * 5 and a.xor(a).length == 300
    assert a.hamming_distance(a) == 0.0
    before = a.data
    assert a.xor_inplace(b) is None
    assert a.data == c.data
    a.xor_inplace(b)
    assert a.data == before


def test_xor_into_itself_is_refused_and_changes_nothing():
    t = T(200)
    before = t.data
    with pytest.raises(RuntimeError) as info:
        t.xor_inplace(t)
    assert str(info.value) == "Already mutably borrowed"
    assert t.data == before


@pytest.mark.parametrize("call, message", [
    (lambda a, b: a.xor(b), "Bitstream lengths must match for XOR."),
    (lambda a, b: a.xor_inplace(b), "Bitstream lengths must match for XOR."),
    (lambda a, b: a.hamming_distance(b), "Bitstream lengths must match for Hamming distance."),
])
def test_unequal_lengths_fail_with_both_lengths(call, message):
    a, b = T(100), T(200)
    before = a.data
    text = internal_failure_of(lambda: call(a, b))
    assert message in text
    assert text.rstrip().endswith("100\n right: 200")
    assert a.data == before


def test_hamming_distance_is_single_precision():
    a = T()
    words = a.data
    words[3] ^= 1 << 9
    assert a.hamming_distance(T.from_packed(words, 10000)) == 9.999999747378752e-05
    # 16777216 differing bits of 16777217 round, with the length, to 2^24.
    n = (1 << 24) + 1
    zeros = T.from_packed([0] * 262145, n)
    almost_all = T.from_packed([M64] * 262144 + [0], n)
    assert zeros.hamming_distance(almost_all) == 1.0
    # Only words both hold count; d > 0 over length 0 is infinite.
    assert T.from_packed([1], 0).hamming_distance(T.from_packed([M64, 5], 0)) == math.inf


# --- bundle ---------------------------------------------------------------------

def test_bundle_is_the_bitwise_majority():
    a, b, c = (with_bits(10, s) for s in ({0, 1, 2}, {1, 2, 3}, {2, 3, 4}))
    assert bits_of(T.bundle([a])) == bits_of(a)
    assert T.bundle([a, b]).data == [a.data[0] & b.data[0]]
    assert bits_of(T.bundle([a, b, c])) == [0, 1, 1, 1, 0, 0, 0, 0, 0, 0]
    assert a.bundle((a, b, c, c)).data == with_bits(10, {2, 3}).data  # ties give 0
    t = T(77)
    assert T.bundle([t, t]).data == t.data


@pytest.mark.parametrize("count", [1, 2, 16, 17, 201])
def test_bundle_matches_the_numpy_majority(count):
    tensors = random_tensors(count, 1000, seed=count)
    words = np.array([t.data for t in tensors], dtype=np.uint64)
    bits = np.unpackbits(words.view(np.uint8), axis=1, bitorder="little")[:, :1000]
    votes = (bits.sum(axis=0) > count // 2).astype(np.uint8)
    expected = np.packbits(votes, bitorder="little")
    expected = np.pad(expected, (0, 128 - expected.size)).view(np.uint64).tolist()
    result = T.bundle(tensors)
    assert result.length == 1000 and result.data == expected


def test_bundle_failures():
    assert internal_failure_of(lambda: T.bundle([])) == "Cannot bundle zero vectors."
    a, b = T(100), T(64)
    text = internal_failure_of(lambda: T.bundle([a, b]))
    assert "len is 1" in text and "index is 1" in text
    r = T.bundle([b, a])
    assert r.length == 64 and len(r.data) == 1


def test_bundle_only_reads_bits_below_the_first_length():
    stray = T.from_packed([M64, 9], 3)
    r = T.bundle([stray, T.from_packed([0b010], 500)])
    assert (r.length, r.data) == (3, [0b010, 0])


def test_a_modifying_call_on_a_bundled_tensor_is_refused_while_bundle_reads_it():
    t = T(64)

    class Tensors:
        def __len__(self):
            return 2

        def __getitem__(self, i):
            if i >= 2:
                raise IndexError
            if i == 1:
                t.rotate_right(1)  # t, item 0, is borrowed for reading by now
            return t

    with pytest.raises(RuntimeError) as info:
        T.bundle(Tensors())
    assert str(info.value) == "Already borrowed"


# --- rotation ---------------------------------------------------------------------

@pytest.mark.parametrize("start, shift, end", [
    ({0}, 1, {1}),
    ({99}, 1, {0}),
    ({63}, 1, {64}),
    ({0, 50, 99}, 150, {50, 0, 49}),
    ({5}, 2**64 - 1, {(5 + (2**64 - 1) % 100) % 100}),
])
def test_rotation_moves_bits_up_and_wraps(start, shift, end):
    t = with_bits(100, start)
    assert t.rotate_right(shift=shift) is None
    assert t.data == with_bits(100, end).data and t.length == 100


def test_rotation_laws():
    t = T(100, 3)
    start = t.data
    t.rotate_right(100)
    t.rotate_right(200)
    assert t.data == start
    one, many = T(100, 3), T(100, 3)
    one.rotate_right(1)
    many.rotate_right(101)
    assert one.data == many.data
    t.rotate_right(99)
    t.rotate_right(1)
    assert t.data == start


def test_rotation_of_packed_words():
    t = T.from_packed([7], 2)
    assert t.popcount() == 3 and t.data == [7]
    t.rotate_right(1)
    assert t.data == [3]
    kept = T.from_packed([7, 8], 2)
    kept.rotate_right(4)  # a multiple of the length: words stay as stored
    assert kept.data == [7, 8]
    short = T.from_packed([1], 65)
    text = internal_failure_of(lambda: short.rotate_right(1))
    assert "len is 1" in text and "index is 1" in text
    assert short.data == [1]


# --- from_packed, data, length ----------------------------------------------------

def test_from_packed_keeps_what_it_is_given():
    t = T.from_packed([5], 3)
    assert bits_of(t) == [1, 0, 1] and t.popcount() == 2
    assert T(5).from_packed(data=(1, 2, 3), length=1).data == [1, 2, 3]
    assert T.from_packed([M64, M64], 1).popcount() == 128
    assert repr(T.from_packed([M64], 0)) == "BitStreamTensor(length=0, popcount=64)"


def test_a_length_beyond_ssize_t_fails_only_in_len():
    t = T.from_packed([], 2**63)
    assert t.length == 2**63
    with pytest.raises(OverflowError) as info:
        len(t)
    assert info.value.args == ()
    assert len(T.from_packed([], 2**63 - 1)) == 2**63 - 1


def test_data_is_a_copy():
    t = T(128)
    data = t.data
    data[0] ^= 1
    data.append(5)
    assert t.data != data and len(t.data) == 2
