"""The NumPy bitstream functions and the batch encoder against what a user would
write instead (NumPy's own packbits / unpackbits, a numba popcount loop, NumPy's
byte-threshold encode), in one run; prints each ratio (peer time / ours) and
its goal. Ends with the batch encoder's scaling, 8 workers against 1, each in
its own process."""
import os
import statistics
import sys
import timeit

import numba
import numpy as np

import numba_peers
import velkora_engine as ve
from goals import (fresh_process_sides, interleaved_medians, machine_line, report_goal,
                   report_sides, subprocess_scaling)

MIB = 1 << 20


def row(name, ours, peer, goal, peer_name, samples=9, number=1):
    t_ours, t_peer = interleaved_medians(ours, peer, samples=samples, number=number)
    print(f"{name:44} ours {t_ours * 1e3:9.3f} ms  {peer_name} {t_peer * 1e3:9.3f} ms")
    report_goal(name, t_peer / t_ours, goal)


def numpy_batch_encode(probs, length, rng):
    """NumPy's byte-threshold form: one random byte per bit against t = p * 256."""
    t = np.minimum(np.clip(np.nan_to_num(probs, nan=1.0), 0.0, 1.0) * 256, 255).astype(np.uint8)
    bits = rng.integers(0, 256, (probs.size, length), dtype=np.uint8) < t[:, None]
    return np.packbits(bits, axis=1, bitorder="little").view(np.uint64)


def unpack_rows(rng):
    """Unpacking at every result size from 1 to 64 MiB: up to 32 MiB NumPy's
    results reuse the memory the C library's heap kept from the last call, past
    it they are fresh mappings; ours must be faster either way."""
    for mib in (1, 4, 8, 16, 32, 64):
        n = mib * MIB - 3
        packed = rng.integers(0, 2**63, mib * MIB // 64 + 1, dtype=np.uint64)
        peer = lambda: np.unpackbits(packed.view(np.uint8), count=n, bitorder="little")
        assert (ve.unpack_bitstream_numpy(packed, n) == peer()).all()
        row(f"unpack_bitstream_numpy, {mib} MiB of output", lambda: ve.unpack_bitstream_numpy(packed, n),
            peer, 1.2, "numpy", samples=15, number=max(1, 32 // mib))


def main():
    rng = np.random.default_rng(7)
    machine_line("bitstream NumPy functions")
    # The large passes split over the pool once it exists; a user sizes it so.
    ve.set_num_threads(os.cpu_count())

    words = rng.integers(0, 2**63, MIB // 8, dtype=np.uint64)
    row("popcount_numpy, 1 MiB of words", lambda: ve.popcount_numpy(words),
        lambda: np.bitwise_count(words).sum(), 3, "numpy", number=200)
    big = rng.integers(0, 2**63, 1024 * MIB // 8, dtype=np.uint64)
    assert ve.popcount_numpy(big) == numba_peers.popcount(big)
    row("popcount_numpy, 1 GiB of words", lambda: ve.popcount_numpy(big),
        lambda: numba_peers.popcount(big), 1.1, "numba")
    del big

    bits = rng.integers(0, 2, 64 * MIB, dtype=np.uint8)
    assert (ve.pack_bitstream_numpy(bits) == np.packbits(bits, bitorder="little").view(np.uint64)).all()
    row("pack_bitstream_numpy, 64 MiB of 0/1 bytes", lambda: ve.pack_bitstream_numpy(bits),
        lambda: np.packbits(bits, bitorder="little"), 2, "numpy", samples=15)

    unpack_rows(rng)

    probs = rng.random(10000)
    row("batch_encode_numpy, 10k x 1024 bits", lambda: ve.batch_encode_numpy(probs, 1024, 3),
        lambda: numpy_batch_encode(probs, 1024, np.random.default_rng(3)), 20, "numpy", samples=5)

    t = subprocess_scaling("import numpy as np, velkora_engine as ve\n"
                           "p = np.random.default_rng(1).random(10000)",
                           "ve.batch_encode_numpy(p, 1024, 3)", number=10)
    name = "batch_encode_numpy 10k x 1024, 8 workers vs 1"
    print(f"{name:44} 1 worker {t[1] * 1e3:8.3f} ms  8 workers {t[8] * 1e3:8.3f} ms")
    report_goal(name, t[1] / t[8], 5)
    # What the machine allows at this moment: numba's own prange scaling on a
    # byte-threshold encode of the same size (a reference, not a goal).
    thresholds = (probs * 256).astype(np.uint8)
    encode = lambda: numba_peers.byte_threshold_rows(thresholds, 1024, 3)
    encode()
    numba_seconds = {1: [], 8: []}
    for _ in range(3):
        for threads in numba_seconds:
            numba.set_num_threads(min(threads, numba.config.NUMBA_NUM_THREADS))
            numba_seconds[threads].append(min(timeit.repeat(encode, number=5, repeat=5)) / 5)
    one, eight = statistics.median(numba_seconds[1]), statistics.median(numba_seconds[8])
    print(f"{'  reference: numba prange, same size':44} 1 thread {one * 1e3:8.3f} ms  "
          f"8 threads {eight * 1e3:8.3f} ms  scaling {one / eight:.2f}x")

def pooled_pass_rows():
    """The passes that read a large input once, split over the worker pool:
    each side in a fresh process of its own, as numba's threads and ours
    would otherwise take the CPUs from each other. From 8 to 256 MiB the input
    may stay in the caches between calls, where each thread reading the same
    slice on every call counts; at 1 GiB both sides read memory."""
    machine_line("bitstream passes over the worker pool")
    words = np.random.default_rng(3).integers(0, 2**63, 8 * MIB // 8, dtype=np.uint64)
    assert ve.popcount_numpy(words) == numba_peers.popcount(words) == numba_peers.popcount_prange(words)
    peers = {"numba": "numba_peers.popcount(words)", "numba prange": "numba_peers.popcount_prange(words)"}
    for mib, goals in ((8, {"numba prange": 1}), (64, {"numba prange": 1}), (256, {"numba prange": 1}),
                       (1024, {"numba": 2, "numba prange": 1})):
        setup = ("import os, numpy as np, numba_peers, velkora_engine as ve\n"
                 "ve.set_num_threads(os.cpu_count())  # the passes split over a pool that exists\n"
                 f"words = np.random.default_rng(3).integers(0, 2**63, {mib * MIB // 8}, dtype=np.uint64)")
        calls = {"ours": "ve.popcount_numpy(words)", **{peer: peers[peer] for peer in goals}}
        seconds = fresh_process_sides(setup, calls, samples=15, number=max(1, 256 // mib))
        report_sides(f"popcount_numpy, {mib} MiB of words", seconds, goals)

    for mib, goal in ((8, 1.5), (64, 2)):
        bits = np.random.default_rng(mib).integers(0, 2, mib * MIB, dtype=np.uint8)
        bits[::7] = 0
        assert (ve.pack_bitstream_numpy(bits) == np.packbits(bits, bitorder="little").view(np.uint64)).all()
        row(f"pack_bitstream_numpy, {mib} MiB of 0/1 bytes", lambda: ve.pack_bitstream_numpy(bits),
            lambda: np.packbits(bits, bitorder="little"), goal, "numpy", samples=15, number=4)


if __name__ == "__main__":
    if sys.argv[1:] != ["--pooled"]:  # --pooled: only the rows over the worker pool
        main()
    pooled_pass_rows()
