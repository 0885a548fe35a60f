"""Plain-Python models of the engine's two generators and its two Bernoulli
rules, written from their definitions; the tests compare the engine's bits
with them."""
import math
import struct

M64 = (1 << 64) - 1
M32 = (1 << 32) - 1


def _rotl32(x, k):
    return ((x << k) | (x >> (32 - k))) & M32


def _rotl64(x, k):
    return ((x << k) | (x >> (64 - k))) & M64


def pcg32_outputs(seed, n):
    state = seed & M64
    out = []
    for _ in range(n):
        state = (state * 6364136223846793005 + 11634580027462260723) & M64
        xorshifted = (((state >> 18) ^ state) >> 27) & M32
        rot = state >> 59
        out.append(((xorshifted >> rot) | (xorshifted << ((-rot) & 31))) & M32)
    return out


def chacha_block(key, counter, rounds=8, nonce=(0, 0)):
    s = [0x61707865, 0x3320646E, 0x79622D32, 0x6B206574, *key,
         counter & M32, counter >> 32, nonce[0], nonce[1]]
    x = list(s)

    def qr(a, b, c, d):
        x[a] = (x[a] + x[b]) & M32; x[d] = _rotl32(x[d] ^ x[a], 16)
        x[c] = (x[c] + x[d]) & M32; x[b] = _rotl32(x[b] ^ x[c], 12)
        x[a] = (x[a] + x[b]) & M32; x[d] = _rotl32(x[d] ^ x[a], 8)
        x[c] = (x[c] + x[d]) & M32; x[b] = _rotl32(x[b] ^ x[c], 7)

    for _ in range(rounds // 2):
        qr(0, 4, 8, 12); qr(1, 5, 9, 13); qr(2, 6, 10, 14); qr(3, 7, 11, 15)
        qr(0, 5, 10, 15); qr(1, 6, 11, 12); qr(2, 7, 8, 13); qr(3, 4, 9, 14)
    return [(x[i] + s[i]) & M32 for i in range(16)]


class ChaCha8:
    def __init__(self, seed):
        self.key = pcg32_outputs(seed, 8)
        self.counter = 0
        self.words = []

    def next_u32(self):
        if not self.words:
            for _ in range(4):
                self.words.extend(chacha_block(self.key, self.counter))
                self.counter += 1
        return self.words.pop(0)

    def draw_u64(self):
        lo = self.next_u32()
        return lo | (self.next_u32() << 32)

    def draw_bytes(self, n):
        out = b"".join(struct.pack("<I", self.next_u32()) for _ in range((n + 3) // 4))
        return out[:n]


class Xoshiro256pp:
    def __init__(self, seed):
        x = seed & M64
        state = []
        for _ in range(4):
            x = (x + 0x9E3779B97F4A7C15) & M64
            z = x
            z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
            z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
            state.append(z ^ (z >> 31))
        if not any(state):
            state = Xoshiro256pp(0).s
        self.s = state

    def draw_u64(self):
        s = self.s
        result = (_rotl64((s[0] + s[3]) & M64, 23) + s[0]) & M64
        t = (s[1] << 17) & M64
        s[2] ^= s[0]; s[3] ^= s[1]; s[1] ^= s[2]; s[0] ^= s[3]
        s[2] ^= t
        s[3] = _rotl64(s[3], 45)
        return result

    def draw_bytes(self, n):
        out = b"".join(struct.pack("<Q", self.draw_u64()) for _ in range(n // 8))
        rest = n % 8
        if rest > 4:
            out += struct.pack("<Q", self.draw_u64())[:rest]
        elif rest > 0:
            out += struct.pack("<I", self.draw_u64() >> 32)[:rest]
        return out


def draw_f64(rng):
    return (rng.draw_u64() >> 11) * 2.0**-53


def float_compare_words(p, length, rng):
    q = p if math.isnan(p) else min(max(p, 0.0), 1.0)
    words = [0] * ((length + 63) // 64)
    for i in range(length):
        if q > draw_f64(rng):
            words[i // 64] |= 1 << (i % 64)
    return words


def threshold(p):
    v = p if math.isnan(p) else min(max(p, 0.0), 1.0)
    v *= 256
    return 255 if math.isnan(v) else int(min(v, 255.0))


def byte_threshold_words(p, length, rng):
    t = threshold(p)
    words = []
    for w in range(length // 64):
        words.append(sum(1 << j for j, b in enumerate(rng.draw_bytes(64)) if b < t))
    r = length % 64
    if r:
        words.append(sum(1 << j for j, b in enumerate(rng.draw_bytes(r)) if b < t))
    return words
