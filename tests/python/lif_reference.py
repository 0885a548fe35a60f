"""A plain-Python model of the fixed-point LIF step, written from the rules
rather than from the engine's code, to compare the engine against."""
import random


def wrap_to_width(x, width):
    bits = width % 64
    if bits == 0:
        return 0
    x &= (1 << bits) - 1
    return x - (1 << bits) if x >> (bits - 1) else x


def to16(x):
    return wrap_to_width(x, 16)


class ReferenceLif:
    def __init__(self, data_width=16, fraction=8, v_rest=0, v_reset=0, v_threshold=256,
                 refractory_period=2):
        self.data_width, self.fraction = data_width, fraction
        self.v_rest, self.v_reset, self.v_threshold = v_rest, v_reset, v_threshold
        self.refractory_period = refractory_period
        self.v, self.counter = v_rest, 0

    def step(self, leak_k, gain_k, i_t, noise_in=0):
        w, w2, s = self.data_width % 64, (2 * self.data_width) % 64, self.fraction % 32
        diff = to16(wrap_to_width(self.v_rest - self.v, w2))
        leak = to16(wrap_to_width((diff * leak_k) >> s, w))
        drive = to16(wrap_to_width((gain_k * i_t) >> s, w))
        v_next = to16(wrap_to_width(noise_in + self.v + drive + leak, w))
        crossing = v_next >= self.v_threshold
        candidate = self.v_reset if crossing else v_next
        k = self.refractory_period if crossing else self.counter
        if k > 0:
            self.v, self.counter, spike = self.v_rest, k - 1, 0
        else:
            self.v, self.counter, spike = candidate, k, int(crossing)
        return spike, to16(wrap_to_width(self.v, w))


WIDTHS = [0, 1, 5, 8, 15, 16, 17, 31, 32, 33, 36, 39, 40, 63, 64, 72, 2**32 - 1]
FRACTIONS = [0, 1, 4, 8, 15, 16, 31, 32, 40, 2**32 - 1]
PERIODS = [-2**31, -3, -1, 0, 1, 2, 5, 2**31 - 1]


def random_params(rng: random.Random):
    """Parameters that reach every branch: odd widths and shifts, thresholds
    near the drive, periods of every sign."""
    i16 = lambda: rng.choice([rng.randint(-32768, 32767), rng.randint(-300, 300)])
    return dict(data_width=rng.choice(WIDTHS), fraction=rng.choice(FRACTIONS),
                v_rest=i16(), v_reset=i16(), v_threshold=i16(),
                refractory_period=rng.choice(PERIODS))


def random_drive(rng: random.Random, n):
    """n (leak_k, gain_k, i_t, noise_in) tuples, mixing small and full-range values."""
    def i16():
        return rng.choice([rng.randint(-32768, 32767), rng.randint(-512, 512), 0])
    return [(i16(), i16(), i16(), i16()) for _ in range(n)]
