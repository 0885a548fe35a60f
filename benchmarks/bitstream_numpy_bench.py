"""The NumPy bitstream functions and the batch encoder against the NumPy way of
doing the same thing, in one run; prints each ratio (NumPy time / ours)."""
import os
import subprocess
import sys
import timeit

import numpy as np

import velkora_engine as ve


def best(fn, number, repeat=7):
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number


def report(name, ours, peer, goal):
    ratio = peer / ours
    print(f"{name:44} ours {ours * 1e6:10.1f} us  numpy {peer * 1e6:10.1f} us  "
          f"speed-up {ratio:6.1f}x  (goal >= {goal}x)")


def numpy_batch_encode(probs, length, rng):
    bits = rng.random((probs.size, length)) < probs[:, None]
    return np.packbits(bits, axis=1, bitorder="little").view(np.uint64)


def batch_encode_time(threads):
    code = (
        "import timeit, numpy as np, velkora_engine as ve\n"
        f"ve.set_num_threads({threads})\n"
        "p = np.random.default_rng(1).random(10000)\n"
        "ve.batch_encode_numpy(p, 1024, 3)\n"
        "print(min(timeit.repeat(lambda: ve.batch_encode_numpy(p, 1024, 3), number=5, repeat=7)) / 5)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return float(out.stdout)


def main():
    rng = np.random.default_rng(7)
    words = rng.integers(0, 2**63, (1 << 20) // 8, dtype=np.uint64)
    report("popcount_numpy, 1 MiB of words",
           best(lambda: ve.popcount_numpy(words), 200),
           best(lambda: np.bitwise_count(words).sum(), 200), 3)

    data = rng.integers(0, 2, 1 << 20, dtype=np.uint8)
    report("pack_bitstream_numpy, 1 MiB of bytes",
           best(lambda: ve.pack_bitstream_numpy(data), 100),
           best(lambda: np.packbits(data.astype(bool), bitorder="little"), 100), 2)

    n = (1 << 20) - 3
    report("unpack_bitstream_numpy, 1 Mi bits",
           best(lambda: ve.unpack_bitstream_numpy(words[: (1 << 14)], n), 100),
           best(lambda: np.unpackbits(words[: (1 << 14)].view(np.uint8), bitorder="little")[:n], 100),
           1)

    probs = rng.random(10000)
    ours = best(lambda: ve.batch_encode_numpy(probs, 1024, 3), 5)
    peer = best(lambda: numpy_batch_encode(probs, 1024, np.random.default_rng(3)), 1, repeat=3)
    report(f"batch_encode_numpy 10k x 1024 bits ({os.cpu_count()} CPUs)", ours, peer, 20)

    one, eight = batch_encode_time(1), batch_encode_time(8)
    print(f"{'batch_encode_numpy, 8 workers vs 1':44} 1 worker {one * 1e3:8.2f} ms  "
          f"8 workers {eight * 1e3:8.2f} ms  scaling {one / eight:5.1f}x  (goal >= 5x)")


if __name__ == "__main__":
    main()
