"""Passes that read a large input once (popcount_numpy, pack_bitstream_numpy,
and BitStreamTensor's hamming_distance, xor, xor_inplace, popcount and
bundle): from 4 MiB of input they split over the worker pool once it exists.
Each case runs in a fresh interpreter."""
import pytest

SPLIT_BYTES = 4 << 20

# Every pass at a size that splits, with odd lengths, tails that fill no
# block or word and inputs that start off alignment, each checked against
# NumPy; prints one digest of all results.
SPLIT_PASSES = """
import hashlib, numpy as np, velkora_engine as ve
T = ve.BitStreamTensor
rng = np.random.default_rng(5)
digest = hashlib.sha256()
def keep(value):
    digest.update(repr(value).encode())

def ones(words):  # NumPy before 2.0 has no bitwise_count
    return int(np.unpackbits(words.view(np.uint8)).sum())

def words_of(bits):
    packed = np.packbits(bits != 0, bitorder="little")
    return np.pad(packed, (0, -packed.size % 8)).view(np.uint64)

words = rng.integers(0, 2**64 - 1, (5 << 17) + 3, dtype=np.uint64, endpoint=True)
for w in (words, words[1:]):
    count = ve.popcount_numpy(w)
    assert count == ones(w), count
    keep(count)

raw = rng.integers(0, 4, (5 << 20) + 40, dtype=np.uint8)  # a quarter of the bytes 0
for bits in (raw, raw[3:]):  # a 37-byte tail; the second starts 3 bytes in
    packed = ve.pack_bitstream_numpy(bits)
    assert np.array_equal(packed, words_of(bits))
    keep(packed.tobytes())

length = 64 * 300_000 - 11
a, b = T(length, 1), T(length, 2)
wa, wb = np.array(a.data, dtype=np.uint64), np.array(b.data, dtype=np.uint64)
longer = T.from_packed(b.data + [2**64 - 1] * 5, length)  # words past a's are not compared
for other in (b, longer):
    distance = a.hamming_distance(other)
    assert distance == float(np.float32(ones(wa ^ wb)) / np.float32(length))
    keep(distance)
assert a.popcount() == ones(wa)
keep(a.popcount())
bound = a.xor(longer)
assert bound.length == length and bound.data == (wa ^ wb).tolist()
longer.xor_inplace(a)  # its five words past a's stay as they are
assert longer.data == (wa ^ wb).tolist() + [2**64 - 1] * 5
keep(bound.data)

length = 64 * 175_003 - 9  # the last column holds 3 words
for count in (3, 4):
    tensors = [T(length, 10 + i) for i in range(count)]
    matrix = np.array([t.data for t in tensors], dtype=np.uint64)
    votes = np.unpackbits(matrix.view(np.uint8), axis=1, bitorder="little")[:, :length].sum(axis=0)
    result = T.bundle(tensors)
    assert result.length == length
    assert result.data == words_of(votes > count // 2).tolist()
    keep(result.data)
print(digest.hexdigest())
"""


def test_split_passes_give_the_same_results_for_every_pool_size(fresh):
    digests = {n: fresh(f"import velkora_engine as ve; ve.set_num_threads({n})\n" + SPLIT_PASSES)
               for n in (1, 2, 7)}
    assert len(set(digests.values())) == 1, digests


# Each pass with the smallest input that splits; `size` counts its input bytes.
PASS_OF_SIZE = {
    "popcount_numpy": "ve.popcount_numpy(np.ones({size} // 8, np.uint64))",
    "pack_bitstream_numpy": "ve.pack_bitstream_numpy(np.ones({size}, np.uint8))",
    "hamming_distance": "T({size} // 16 * 64).hamming_distance(T({size} // 16 * 64))",
    "xor": "T({size} // 16 * 64).xor(T({size} // 16 * 64))",
    "xor_inplace": "T({size} // 16 * 64).xor_inplace(T({size} // 16 * 64))",
    "popcount": "T({size} * 8).popcount()",
    "bundle": "T.bundle([T({size} // 2 * 8)] * 2)",
}


def test_repr_of_a_large_tensor_counts_without_the_pool(fresh):
    out = fresh(f"""
import velkora_engine as ve
t = ve.BitStreamTensor.from_packed([2**64 - 1] * ({SPLIT_BYTES} // 8 + 1), 1)
print(repr(t))
ve.set_num_threads(2)  # still possible
""")
    assert out == f"BitStreamTensor(length=1, popcount={64 * (SPLIT_BYTES // 8 + 1)})\n"


@pytest.mark.parametrize("name", PASS_OF_SIZE)
@pytest.mark.parametrize("size", [SPLIT_BYTES - 64, SPLIT_BYTES])
def test_no_pass_creates_the_pool(fresh, name, size):
    # The passes split over a pool that exists but are not parallel
    # operations: the pool can still be sized after any of them.
    out = fresh(f"""
import numpy as np, velkora_engine as ve
T = ve.BitStreamTensor
{PASS_OF_SIZE[name].format(size=size)}
try:
    ve.set_num_threads(2)
except ValueError:
    print("pool exists")
else:
    print("no pool")
""")
    assert out.strip() == "no pool"
