"""A plain-integer model of the fixed-point LIF step to compare the engine
against, written from the neuron's rules in a form of its own: a register
reading is modular arithmetic, a right shift is floor division, and the
refractory logic is told as the neuron's states."""
import random


def signed(x, bits):
    """x read as a two's-complement number of `bits` bits: the one value
    congruent to x modulo 2^bits in [-2^(bits-1), 2^(bits-1)). No bits hold 0."""
    if bits == 0:
        return 0
    half = 2 ** (bits - 1)
    return (x + half) % (2 * half) - half


def in_register(x, data_width):
    """x kept in the register (width modulo 64), then read as 16 bits."""
    return signed(signed(x, data_width % 64), 16)


def scaled(product, fraction):
    """The product shifted right arithmetically: rounds toward negative infinity."""
    return product // 2 ** (fraction % 32)


class ReferenceLif:
    def __init__(self, data_width=16, fraction=8, v_rest=0, v_reset=0, v_threshold=256,
                 refractory_period=2):
        self.data_width, self.fraction = data_width, fraction
        self.v_rest, self.v_reset, self.v_threshold = v_rest, v_reset, v_threshold
        self.refractory_period = refractory_period
        self.v, self.counter = v_rest, 0

    def step(self, leak_k, gain_k, i_t, noise_in=0):
        width = self.data_width
        # The leak difference lives in a register twice as wide.
        diff = signed(signed(self.v_rest - self.v, (2 * width) % 64), 16)
        leak = in_register(scaled(diff * leak_k, self.fraction), width)
        drive = in_register(scaled(gain_k * i_t, self.fraction), width)
        v_next = in_register(noise_in + self.v + drive + leak, width)

        spike = 0
        if v_next >= self.v_threshold:
            if self.refractory_period > 0:
                # A crossing (re)starts the hold, whose first step is this one.
                self.v, self.counter = self.v_rest, self.refractory_period - 1
            else:
                self.v, self.counter, spike = self.v_reset, self.refractory_period, 1
        elif self.counter > 0:
            self.v, self.counter = self.v_rest, self.counter - 1
        else:
            self.v = v_next
        return spike, in_register(self.v, width)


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
