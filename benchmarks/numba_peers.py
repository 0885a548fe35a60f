"""numba loops a user would write for the bit-counting rows: a plain loop of
the processor's popcount instruction (LLVM vectorises it), and the same over
the XOR of two arrays; each also as a `prange` loop over numba's threads."""
import numba
import numpy as np
from numba import types
from numba.extending import intrinsic


@intrinsic
def popcount64(typingctx, x):
    def codegen(context, builder, signature, args):
        return builder.ctpop(args[0])
    return types.uint64(types.uint64), codegen


@numba.njit(cache=True)
def popcount(words):
    total = np.uint64(0)
    for i in range(words.size):
        total += popcount64(words[i])
    return total


@numba.njit(cache=True)
def xor_popcount(a, b):
    total = np.uint64(0)
    for i in range(a.size):
        total += popcount64(a[i] ^ b[i])
    return total


@numba.njit(parallel=True, cache=True)
def popcount_prange(words):
    """The popcount loop spread over numba's threads."""
    total = np.uint64(0)
    for i in numba.prange(words.size):
        total += popcount64(words[i])
    return total


@numba.njit(parallel=True, cache=True)
def xor_popcount_prange(a, b):
    total = np.uint64(0)
    for i in numba.prange(a.size):
        total += popcount64(a[i] ^ b[i])
    return total


@numba.njit(parallel=True, cache=True)
def byte_threshold_rows(thresholds, length, seed):
    """One 64-bit splitmix stream per row, eight bytes per draw compared with
    the row's threshold byte: the numba form of a batch byte-threshold encode."""
    words = (length + 63) // 64
    out = np.zeros((thresholds.size, words), dtype=np.uint64)
    for i in numba.prange(thresholds.size):
        state = np.uint64(seed + i)
        t = thresholds[i]
        for w in range(words):
            word = np.uint64(0)
            for d in range(8):
                state += np.uint64(0x9E3779B97F4A7C15)
                z = state
                z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
                z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
                z ^= z >> np.uint64(31)
                for k in range(8):
                    if np.uint8((z >> np.uint64(8 * k)) & np.uint64(0xFF)) < t:
                        word |= np.uint64(1) << np.uint64(8 * d + k)
            out[i, w] = word
    return out
