"""Writes the reference data of tests/cpp/deterministic_math_test.cpp beside
this file, worked by mpmath at 300 bits (pip install mpmath):

- deterministic_math_cases.inc: arguments of sin, cos, tanh and log with their
  correctly rounded results and the rest of the exact value (result + rest
  within 2^-106 of it). Hard arguments first (near multiples of pi/2 and
  pi/256, huge, tiny, subnormal, the tanh cutoffs, log near 1 and the ends of
  the range), then a fixed random sample, random arguments in every binade,
  and the double of each binade from 2^13 up that lies closest to a multiple
  of pi/2 among the candidates of a continued-fraction search.
- deterministic_math_walks.inc: runs of consecutive doubles where the exact
  value lies very close to a midpoint between two doubles for long
  stretches: where the first correction term of the series (x^3/6 for sin,
  x^3/3 for tanh, x^2/2 for cos) crosses an odd multiple of half an ulp, and
  log beside 1. Each run is its first argument, its length, its first result
  and the steps from each result to the next.
- deterministic_math_accurate.inc: random arguments of each function, the
  30 hardest-to-reduce doubles above and log beside 1, with the exact value
  as a sign and floor(|value|*2^240) in four words, least significant first:
  the form of the accurate paths' results before their rounding.
- deterministic_math_turns.inc: for the hardest-to-reduce doubles above,
  |x|*256/pi mod 512 in 320-bit fixed point with 311 fraction bits,
  truncated: every word of 2/pi that the reduction reads enters these.

    python3 tests/cpp/data/deterministic_math_cases.py
"""

import math
import pathlib
import random
import struct

import mpmath

mpmath.mp.prec = 300


def bits(x: float) -> int:
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def from_bits(b: int) -> float:
    return struct.unpack("<d", struct.pack("<Q", b))[0]


def neighbours(x: float) -> list[float]:
    return [math.nextafter(x, -math.inf), x, math.nextafter(x, math.inf)]


def trig_arguments(rng: random.Random) -> list[float]:
    pi = mpmath.pi
    xs = [2.0**-27, math.nextafter(2.0**-27, 0), 2.0**-26, 1e-8, 0.5, 1.0, 2.0, 512.0,
          math.nextafter(512.0, math.inf), 1e22, 1e300, 2.0**1023, 1.7976931348623157e308,
          6381956970095103 * 2.0**797, 5e-324, 2.2250738585072014e-308]
    for k in list(range(1, 41)) + [255, 256, 1000, 10**6, 10**9, 10**15]:
        xs += neighbours(float(k * pi / 2))
    for k in range(1, 200, 7):  # table points and the halfway points between them
        xs += neighbours(float(k * pi / 256))
        xs += [float((k + 0.5) * pi / 256)]
    for _ in range(100):
        xs.append(rng.uniform(-7, 7))
        xs.append(rng.uniform(-600, 600))
        xs.append(rng.uniform(-8192, 8192))  # the short reduction's range
        xs.append(rng.uniform(-3e5, 3e5))  # beyond the short reduction
        xs.append(from_bits(rng.getrandbits(63) % 0x7FF0000000000000))  # any finite magnitude
    return xs + [-x for x in xs[:60]]


def tanh_arguments(rng: random.Random) -> list[float]:
    xs = [2.0**-27, math.nextafter(2.0**-27, 0), 2.0**-26, 1e-9, 1e-5, 0.125, 0.5, 0.549,
          1.0, 2.42, 5.0, 19.0, 19.06, 19.07, 20.0, math.nextafter(20.0, 0), 325 / 4096,
          670 / 4096]
    for _ in range(150):
        xs.append(rng.uniform(-3, 3))
        xs.append(rng.uniform(-21, 21))
        xs.append(10 ** rng.uniform(-8, 0.5))
    return xs + [-x for x in xs[:30]]


def log_arguments(rng: random.Random) -> list[float]:
    xs = [5e-324, 1e-320, 2.2250738585072014e-308, math.nextafter(2.2250738585072014e-308, 0),
          1.7976931348623157e308, 0.6875, 1.375, 2.0, 0.5, math.e, 10.0, 1 - 2.0**-8, 1 + 2.0**-7,
          1 - 2.0**-9, 1.0 + 2.0**-40, 1.0 - 2.0**-40]
    xs += neighbours(1.0)[:1] + neighbours(1.0)[2:]
    for _ in range(150):
        xs.append(rng.uniform(0, 3))
        xs.append(1 + rng.uniform(-2.0**-6, 2.0**-6))
        xs.append(from_bits(rng.getrandbits(62) + 0x0010000000000000))  # any positive normal
        xs.append(rng.random())
    return xs


def binade_arguments(rng: random.Random, name: str) -> list[float]:
    """Random arguments, of random sign where the function allows, in every
    binade the function's extended path serves."""
    low, high = {"sin": (-27, 1023), "cos": (-27, 1023), "tanh": (-27, 4), "log": (-1074, 1023)}[name]
    xs = []
    for e in range(low, high + 1):
        for _ in range(8 if name == "tanh" else 1):
            x = math.ldexp(rng.randrange(1 << 52, 1 << 53), e - 52) if e >= -1022 else \
                math.ldexp(rng.randrange(1 << (e + 1074), 1 << (e + 1075)), -1074)
            if name == "tanh" and x >= 20:
                continue
            xs.append(x if name == "log" or rng.random() < 0.5 else -x)
    return xs


def nearest_to_quadrant_multiple(e: int) -> int:
    """A significand m of [2^52, 2^53) that puts m*2^(e-52) close to a
    multiple of pi/2: ||m*alpha|| with alpha = frac(2^(e-52)*2/pi), over the
    convergents and semiconvergents of alpha and their first multiple in the
    binade."""
    bits_after = 200
    with mpmath.workprec(e + bits_after + 128):
        a = int(mpmath.floor(2 / mpmath.pi * mpmath.mpf(2) ** (e - 52 + bits_after))) % (1 << bits_after)
    one = 1 << bits_after

    def distance(m: int) -> int:
        r = m * a % one
        return min(r, one - r)

    lo, hi = 1 << 52, (1 << 53) - 1
    candidates = set()
    num, den = a, one  # continued fraction of a / 2^bits_after
    q_prev, q = 1, 0  # the denominators before the first convergent
    while den and q <= hi:
        quotient = num // den
        # the first semiconvergents (small, their multiples in the binade) and
        # the last ones that stay in the binade (the closest)
        last = min(quotient, (hi - q_prev) // q) if q else quotient
        for j in set(range(1, min(quotient, 64) + 1)) | {quotient, max(1, last)}:
            s = q_prev + j * q
            if 0 < s <= hi:
                candidates.add(s * -(-lo // s))
        q_prev, q = q, q_prev + quotient * q
        num, den = den, num - quotient * den
    candidates = {m for m in candidates if lo <= m <= hi}
    return min(candidates, key=distance)


def reduction_hard_arguments() -> list[float]:
    return [math.ldexp(nearest_to_quadrant_multiple(e), e - 52) for e in range(13, 1024)]


def turns(x: float) -> int:
    """floor(|x|*256/pi*2^311) mod 2^320."""
    with mpmath.workprec(1500):
        return int(mpmath.floor(abs(mpmath.mpf(x)) * 256 / mpmath.pi * mpmath.mpf(2) ** 311)) % (1 << 320)


def crossings(name: str) -> list[float]:
    """The first and the last argument of each binade from 2^-27 to 2^-24
    where the first correction term reaches an odd multiple of half an ulp
    (of the argument for sin and tanh, of 1 for cos)."""
    xs = []
    for e in range(-27, -23):
        ulp = mpmath.mpf(2) ** (e - 52)
        if name == "sin":
            size = lambda x: x**3 / 6 / ulp  # noqa: E731
        elif name == "tanh":
            size = lambda x: x**3 / 3 / ulp  # noqa: E731
        else:
            size = lambda x: x**2 / 2 / mpmath.mpf(2) ** -53  # noqa: E731
        first = mpmath.floor(size(mpmath.mpf(2) ** e) - 0.5) + 1.5
        last = mpmath.ceil(size(mpmath.mpf(2) ** (e + 1)) - 0.5) - 0.5
        if first > last:
            continue
        for target in sorted({first, last}):
            x = mpmath.findroot(lambda v: size(v) - target, mpmath.mpf(2) ** e * 1.5)
            xs.append(float(x))
    return xs


def accurate_arguments(rng: random.Random, hard: list[float]) -> list[tuple[str, float]]:
    def quadrant_distance(x: float) -> float:
        t = turns(x) / 2.0**311 % 128
        return min(t, 128 - t)

    hardest = sorted(hard, key=quadrant_distance)[:30]
    args = [(name, x) for x in hardest for name in ("sin", "cos")]
    for _ in range(60):
        args += [("sin", rng.uniform(-7, 7)), ("cos", rng.uniform(-7, 7)),
                 ("sin", math.ldexp(rng.uniform(1, 2), rng.randrange(-27, 1024))),
                 ("tanh", rng.uniform(2.0**-27, 20)),
                 ("tanh", math.ldexp(rng.uniform(1, 2), rng.randrange(-27, 4))),
                 ("log", rng.uniform(0.5, 2)),
                 ("log", math.ldexp(rng.uniform(1, 2), rng.randrange(-1074, 1024)))]
    args += [("log", 1 + k * 2.0**-52) for k in (1, 2, 3, 6)] + [("log", 1 - k * 2.0**-53) for k in (1, 2, 3)]
    return args


FUNCTIONS = {"sin": mpmath.sin, "cos": mpmath.cos, "tanh": mpmath.tanh, "log": mpmath.log}


def walks() -> list[tuple[str, float, int]]:
    """(function, first argument, length)."""
    def around(x: float, half: int) -> float:
        return from_bits(bits(x) - half)

    runs = [("tanh", around(float.fromhex("0x1.a6a58d55e307cp-26"), 3000), 6001),
            ("sin", around(float.fromhex("0x1.30c7efbee12abp-24"), 3000), 6001),
            ("tanh", around(float.fromhex("-0x1.42132f2353547p-10"), 1000), 2001)]
    for name in ("sin", "tanh", "cos"):
        runs += [(name, around(x, 1000), 2001) for x in crossings(name)]
    runs += [("log", math.nextafter(1.0, 2.0), 3000), ("log", around(1.0, 3000), 3000)]
    return runs


STEP_DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
# STEP_DIGITS[STEP_ZERO + d] is a step of d in the result's bits; "!" and 16
# hex digits the result's bits themselves
STEP_ZERO = 31


def rounded_and_rest(fn, x: float) -> tuple[float, float]:
    exact = fn(mpmath.mpf(x))
    y = float(exact)  # mpmath rounds to nearest
    return y, (float(exact - y) if math.isfinite(y) else 0.0)


def case_line(name: str, x: float, comment: bool) -> str:
    y, tail = rounded_and_rest(FUNCTIONS[name], x)
    line = f"{{'{name[0]}', 0x{bits(x):016x}ull, 0x{bits(y):016x}ull, 0x{bits(tail):016x}ull}},"
    return line + f"  // {x!r}" if comment else line


def walk_line(name: str, first: float, length: int) -> str:
    results = [bits(float(FUNCTIONS[name](mpmath.mpf(from_bits(bits(first) + i))))) for i in range(length)]
    steps = []
    for before, after in zip(results, results[1:]):
        d = after - before
        steps.append(STEP_DIGITS[STEP_ZERO + d] if -STEP_ZERO <= d < len(STEP_DIGITS) - STEP_ZERO
                     else f"!{after:016x}")
    return (f"{{'{name[0]}', 0x{bits(first):016x}ull, {length}, 0x{results[0]:016x}ull,  // {first!r}\n"
            f" \"{''.join(steps)}\"}},")


def main() -> None:
    here = pathlib.Path(__file__).parent
    header = "// Generated by deterministic_math_cases.py beside this file; do not edit."
    rng = random.Random(20261216)
    groups = [("sin", trig_arguments(rng)), ("cos", trig_arguments(rng)),
              ("tanh", tanh_arguments(rng)), ("log", log_arguments(rng))]
    lines = [header]
    for name, xs in groups:
        lines += [case_line(name, x, True) for x in xs]
    binade_rng = random.Random(20261217)
    for name in FUNCTIONS:
        lines += [case_line(name, x, False) for x in binade_arguments(binade_rng, name)]
    hard = reduction_hard_arguments()
    for name in ("sin", "cos"):
        lines += [case_line(name, x, False) for x in hard]
    (here / "deterministic_math_cases.inc").write_text("\n".join(lines) + "\n")

    lines = [header] + [walk_line(*w) for w in walks()]
    (here / "deterministic_math_walks.inc").write_text("\n".join(lines) + "\n")

    lines = [header]
    for name, x in accurate_arguments(random.Random(20261218), hard):
        with mpmath.workprec(600):
            exact = FUNCTIONS[name](mpmath.mpf(x))
            magnitude = int(mpmath.floor(abs(exact) * mpmath.mpf(2) ** 240))
        words = ", ".join(f"0x{(magnitude >> (64 * k)) & ((1 << 64) - 1):016x}ull" for k in range(4))
        lines.append(f"{{'{name[0]}', 0x{bits(x):016x}ull, {str(exact < 0).lower()}, {{{words}}}}},")
    (here / "deterministic_math_accurate.inc").write_text("\n".join(lines) + "\n")

    lines = [header]
    for x in hard:
        t = turns(x)
        words = ", ".join(f"0x{(t >> (64 * (4 - k))) & ((1 << 64) - 1):016x}ull" for k in range(5))
        lines.append(f"{{0x{bits(x):016x}ull, {{{words}}}}},")
    (here / "deterministic_math_turns.inc").write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
