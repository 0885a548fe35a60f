"""BitStreamTensor against the NumPy way of doing the same on the same bits,
measured in one run (the ratio is what counts on a noisy machine). Every pair
is first checked to give the same bits. Goals: bundle at least 20x NumPy,
hamming_distance at least 5x np.bitwise_count(a ^ b).sum(); on two 64 MiB
tensors at least 1.1x a numba XOR-popcount loop over the same words."""
import sys
import timeit

import numpy as np

import numba_peers
import velkora_engine as ve
from goals import (alternating_fresh_processes, interleaved_medians, machine_line, report_goal, report_sides,
                   timing_script)

T = ve.BitStreamTensor
REPEAT = 7
BITS = 10_000
BUNDLE_COUNT, BUNDLE_BITS = 201, 8_192
SHIFT = 3_217


def best(fn, number):
    return min(timeit.repeat(fn, number=number, repeat=REPEAT)) / number


def words_of(t):
    return np.array(t.data, dtype=np.uint64)


def np_rotate(words, length, shift):
    bits = np.unpackbits(words.view(np.uint8), bitorder="little")[:length]
    packed = np.packbits(np.roll(bits, shift), bitorder="little")
    return np.pad(packed, (0, -packed.size % 8)).view(np.uint64)


def np_bundle(matrix, length):
    bits = np.unpackbits(matrix.view(np.uint8), axis=1, bitorder="little")[:, :length]
    votes = bits.sum(axis=0) > matrix.shape[0] // 2
    packed = np.packbits(votes, bitorder="little")
    return np.pad(packed, (0, -packed.size % 8)).view(np.uint64)


def main():
    a, b = T(BITS, 1), T(BITS, 2)
    na, nb = words_of(a), words_of(b)
    tensors = [T(BUNDLE_BITS, 100 + i) for i in range(BUNDLE_COUNT)]
    matrix = np.array([t.data for t in tensors], dtype=np.uint64)

    # Same bits first.
    assert a.xor(b).data == (na ^ nb).tolist()
    assert a.hamming_distance(b) == np.float32(np.bitwise_count(na ^ nb).sum()) / np.float32(BITS)
    rotated = T.from_packed(a.data, BITS)
    rotated.rotate_right(SHIFT)
    assert rotated.data == np_rotate(na, BITS, SHIFT).tolist()
    assert T.bundle(tensors).data == np_bundle(matrix, BUNDLE_BITS).tolist()

    spin = T(BITS, 3)
    nspin = words_of(spin)
    rows = [
        (f"xor ({BITS} bits)", lambda: a.xor(b), lambda: na ^ nb, 200_000),
        (f"hamming_distance ({BITS} bits)", lambda: a.hamming_distance(b),
         lambda: np.bitwise_count(na ^ nb).sum(), 200_000),
        (f"rotate_right ({BITS} bits)", lambda: spin.rotate_right(SHIFT),
         lambda: np_rotate(nspin, BITS, SHIFT), 50_000),
        (f"bundle ({BUNDLE_COUNT} x {BUNDLE_BITS} bits)", lambda: T.bundle(tensors),
         lambda: np_bundle(matrix, BUNDLE_BITS), 300),
    ]
    print(f"{'operation':34} {'ours us':>9} {'numpy us':>9} {'speed-up':>9}")
    for name, ours, peer, number in rows:
        t_ours = best(ours, number) * 1e6
        t_peer = best(peer, max(number // 20, 10)) * 1e6
        print(f"{name:34} {t_ours:9.3f} {t_peer:9.3f} {t_peer / t_ours:8.1f}x")

    big_bits = 64 << 23  # 64 MiB of words per tensor
    big_a, big_b = T(big_bits, 1), T(big_bits, 2)
    words_a = np.array(big_a.data, dtype=np.uint64)
    words_b = np.array(big_b.data, dtype=np.uint64)
    peer = lambda: np.float32(numba_peers.xor_popcount(words_a, words_b)) / np.float32(big_bits)
    assert big_a.hamming_distance(big_b) == peer()
    t_ours, t_peer = interleaved_medians(lambda: big_a.hamming_distance(big_b), peer, samples=15)
    name = "hamming_distance (two 64 MiB tensors)"
    print(f"{name:34} ours {t_ours * 1e3:.3f} ms  numba {t_peer * 1e3:.3f} ms")
    report_goal(name, t_peer / t_ours, 1.1)


def pooled_hamming_rows():
    """hamming_distance of two tensors of 8, 64 and 256 MiB each, split over
    the worker pool, against numba's prange loop (and at 64 MiB its serial
    loop), each side in a fresh process. Both sides read the same words: ours
    as tensors made from them, numba's as the arrays."""
    machine_line("hamming_distance over the worker pool")
    bits = 8 << 23
    a, b = T(bits, 1), T(bits, 2)
    wa, wb = words_of(a), words_of(b)
    assert a.hamming_distance(b) == np.float32(numba_peers.xor_popcount_prange(wa, wb)) / np.float32(bits)
    distance = "np.float32({}(wa, wb)) / np.float32(bits)"
    peers = {"numba": distance.format("numba_peers.xor_popcount"),
             "numba prange": distance.format("numba_peers.xor_popcount_prange")}
    for mib, goals in ((8, {"numba prange": 1}), (64, {"numba": 2, "numba prange": 1}),
                       (256, {"numba prange": 1})):
        words = "np.random.default_rng({}).integers(0, 2**63, bits // 64, dtype=np.uint64)"
        setup = ("import os, numpy as np, numba_peers, velkora_engine as ve\n"
                 "ve.set_num_threads(os.cpu_count())  # the passes split over a pool that exists\n"
                 f"bits = {mib} << 23\n"
                 f"wa, wb = {words.format(1)}, {words.format(2)}")
        ours_setup = (f"{setup}\n"
                      "a = ve.BitStreamTensor.from_packed(wa.tolist(), bits)\n"
                      "b = ve.BitStreamTensor.from_packed(wb.tolist(), bits)\n"
                      "del wa, wb")
        scripts = {"ours": timing_script(ours_setup, "a.hamming_distance(b)", 15, max(1, 128 // mib))}
        for peer in goals:
            scripts[peer] = timing_script(setup, peers[peer], 15, max(1, 128 // mib))
        report_sides(f"hamming_distance (two {mib} MiB tensors)", alternating_fresh_processes(scripts), goals)


if __name__ == "__main__":
    if sys.argv[1:] != ["--pooled"]:  # --pooled: only the rows over the worker pool
        main()
    pooled_hamming_rows()
