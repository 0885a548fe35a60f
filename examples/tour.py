"""A short tour of velkora_engine: what each building block does, on small inputs."""
import numpy as np

import velkora_engine as ve


def section(title):
    print(f"\n== {title} ==")


def ones(words):
    return sum(bin(int(w)).count("1") for w in words)


def main():
    print(ve.__doc__, "- version", ve.__version__, "- SIMD tier:", ve.simd_tier())

    section("Packed bitstreams")
    bits = [1, 0, 1, 1] + [0] * 60 + [1]
    packed = ve.pack_bitstream(bits)
    print(f"pack_bitstream of {len(bits)} bits -> words {packed}")
    print("unpack_bitstream(words, 5) ->", ve.unpack_bitstream(packed, 5))
    print("popcount(words) ->", ve.popcount(packed))
    arr = np.random.default_rng(0).integers(0, 2, 1 << 20, dtype=np.uint8)
    words = ve.pack_bitstream_numpy(arr)
    print(f"pack_bitstream_numpy: {arr.size} bytes -> {words.size} words; "
          f"popcount_numpy = {ve.popcount_numpy(words)} (NumPy says {int(arr.sum())})")

    section("Stochastic multiplication: AND of two Bernoulli streams")
    length = 1 << 16
    a, b = ve.batch_encode(np.array([0.6, 0.3]), length=length, seed=7)
    product = [x & y for x, y in zip(a, b)]
    print(f"p(a) ~ {ones(a) / length:.4f}, p(b) ~ {ones(b) / length:.4f}, "
          f"p(a AND b) ~ {ones(product) / length:.4f} (exact product 0.18)")

    section("Batch encoding on the worker pool")
    probs = np.linspace(0.0, 1.0, 5)
    rows = ve.batch_encode_numpy(probs, length=4096, seed=1)
    print("batch_encode_numpy shape", rows.shape, "dtype", rows.dtype)
    for p, row in zip(probs, rows):
        print(f"  p = {p:.2f}: {ones(row) / 4096:.4f} of bits set")
    again = ve.batch_encode_numpy(probs, length=4096, seed=1)
    print("same seed, same bits (rows are seeded seed + i, so any pool size agrees):",
          bool((rows == again).all()))

    section("16-bit LFSR and the comparator encoder")
    lfsr = ve.Lfsr16()
    print("Lfsr16() steps:", [lfsr.step() for _ in range(6)])
    enc = ve.BitstreamEncoder(seed=1)
    count = sum(enc.step(16384) for _ in range(65535))
    print(f"encoding x=16384 over one period: {count} ones of 65535 "
          f"(p = {count / 65535:.5f}, expected {(16384 - 1) / 65535:.5f})")


if __name__ == "__main__":
    main()
