import cmath
import inspect
import math
import random
from fractions import Fraction

import numpy as np
import pytest

import velkora_engine as ve

M = ve.KVRMMetrics
NAN, INF = float("nan"), float("inf")


# --- independent checks: hand-worked values, exact means, properties ---------

def same(a, b):
    return (math.isnan(a) and math.isnan(b)) or a == b


def exact_coherence(weights, metrics):
    """The weighted mean in exact rational arithmetic (finite inputs)."""
    p = [Fraction(w) if w > 0 else Fraction(0) for w in weights]
    q = [min(max(Fraction(m), Fraction(0)), Fraction(1)) for m in metrics]
    total = sum(p)
    return 0.0 if total == 0 else float(sum(a * b for a, b in zip(p, q)) / total)


def blended_index(phases, glyph):
    """0.7 × |mean of e^(iθ)| + 0.3 × |glyph| / √6, each part at most 1."""
    order = abs(sum(cmath.exp(1j * t) for t in phases) / len(phases)) if phases else 0.0
    length = math.hypot(*glyph) / math.sqrt(6)
    return 0.7 * min(order, 1.0) + 0.3 * min(length, 1.0)


def test_global_coherence_is_the_weighted_mean_of_the_clamped_metrics():
    rnd = random.Random(3)
    for _ in range(300):
        weights = [rnd.choice([rnd.uniform(-1, 3), 0.0, -0.0]) for _ in range(7)]
        metrics = [rnd.uniform(-0.5, 1.5) for _ in range(7)]
        got = M.global_coherence(weights, metrics)
        assert got == pytest.approx(exact_coherence(weights, metrics), rel=1e-14, abs=1e-300)
        assert 0.0 <= got <= 1.0
        # Scaling every weight by a power of two scales both sums exactly.
        assert M.global_coherence([w * 8 for w in weights], metrics) == got
        # Raising a metric never lowers the result (every rounding is monotone).
        k = rnd.randrange(7)
        raised = metrics[:k] + [metrics[k] + 0.25] + metrics[k + 1:]
        assert M.global_coherence(weights, raised) >= got


def test_consciousness_index_blends_order_and_length():
    rnd = random.Random(4)
    for n in list(range(8)) + [100]:
        phases = [rnd.uniform(-10, 10) for _ in range(n)]
        glyph = [rnd.uniform(-1.2, 1.2) for _ in range(6)]
        got = M.consciousness_index(phases, glyph)
        assert got == pytest.approx(blended_index(phases, glyph), rel=0, abs=1e-14)
        # Turning every phase by the same angle keeps the order part.
        turned = M.consciousness_index([t + 1.25 for t in phases], glyph)
        assert turned == pytest.approx(got, rel=0, abs=1e-14)


def test_the_order_part_is_capped_at_one():
    # n equal phases have R = 1 up to rounding, and rounding can give 1 + 2^-52:
    # capped, the index of such phases with a zero vector is at most 0.7.
    rnd = random.Random(5)
    for _ in range(300):
        got = M.consciousness_index([rnd.uniform(-7, 7)] * rnd.choice([3, 5, 10]), [0.0] * 6)
        assert 0.7 - 1e-15 <= got <= 0.7


@pytest.mark.parametrize("weights, metrics, expected", [
    ([1.0] * 7, [0.5] * 7, 0.5),
    ([1.0] * 7, [2, -3, 1, 0, 5, -1, 0.5], 3.5 / 7),        # metrics clamped to [0, 1]
    # p = [1, 2, 0.5, 0, 0, 4, 0.5], W = 8; q = [0.25, 0.75, 1, 0.9, 0.3, 0, 0.5];
    # S = 0.25 + 1.5 + 0.5 + 0 + 0 + 0 + 0.25 = 2.5; 2.5 / 8.
    ([1, 2, 0.5, -1, 0, 4, 0.5], [0.25, 0.75, 2, 0.9, 0.3, -1, 0.5], 0.3125),
    ([-1, 0, -0.0, NAN, -INF, 0, 0], [NAN] * 7, 0.0),        # no weight counts: metrics unread
    ([0, 0, 1.0, -1, 0, 0, 0], [9, 9, 0.25, 9, 9, 9, 9], 0.25),
    ([0, 0, 1.0, -1, 0, 0, 0], [9, 9, 7.0, 9, 9, 9, 9], 1.0),
    ([0, 0, 1.0, -1, 0, 0, 0], [9, 9, -2.0, 9, 9, 9, 9], 0.0),
    ([2.0, 0, 0, 0, 0, 0, 0], [0.5, NAN, 0, 0, 0, 0, 0], NAN),  # 0 x NaN in the sum
    ([INF, 1, 0, 0, 0, 0, 0], [0.5] * 7, NAN),                # inf / inf
    ([1e308] * 7, [1.0] * 7, NAN),                             # both sums overflow
])
def test_global_coherence_cases(weights, metrics, expected):
    assert same(M.global_coherence(weights, metrics), expected)


@pytest.mark.parametrize("phases, glyph, expected", [
    ([], [0.0] * 6, 0.0),
    ([0.0] * 5, [1.0] * 6, 1.0),
    ([], [INF, 0, 0, 0, 0, 0], 0.3),                 # the vector part is capped at 1
    ([], [3.0, 0, 0, 0, 0, 0], 0.3),
    ([NAN], [0.0] * 6, NAN),
    ([], [0, 0, NAN, 0, 0, 0], NAN),
])
def test_consciousness_index_cases(phases, glyph, expected):
    assert same(M.consciousness_index(phases, glyph), expected)


@pytest.mark.parametrize("phases, glyph, expected", [
    # Opposite phases: C = 1 + cos π = 0, S = sin π; R = sin π / 2.
    ([0.0, math.pi], [0.0] * 6, 0.7 * math.sin(math.pi) / 2),
    # |glyph| = √(6/4), so the vector part is 1/2; R = 0.
    ([], [0.5] * 6, 0.15),
    # Three phases 2π/3 apart cancel; equal phases give R = 1.
    ([0.3, 0.3 + 2 * math.pi / 3, 0.3 + 4 * math.pi / 3], [0.5] * 6, 0.15),
    ([1.1] * 3, [0.5] * 6, 0.85),
    # Phases 1 apart, far from 0 and not wrapped: R = cos(1/2).
    ([1e9, 1e9 + 1], [0.5] * 6, 0.15 + 0.7 * math.cos(0.5)),
])
def test_consciousness_index_worked_by_hand(phases, glyph, expected):
    assert M.consciousness_index(phases, glyph) == pytest.approx(expected, rel=1e-13, abs=1e-15)


# --- fixed-length sequence arguments ----------------------------------------

class ByIndexOnly:
    """A sequence whose items can be fetched only by index."""

    def __init__(self, values):
        self.values = values

    def __len__(self):
        return len(self.values)

    def __getitem__(self, i):
        return self.values[i]

    def __iter__(self):
        raise AssertionError("fixed-length arguments are read by index")


class NoLength:
    def __getitem__(self, i):
        return 1.0


class BadLength:
    def __init__(self, exc):
        self.exc = exc

    def __len__(self):
        raise self.exc

    def __getitem__(self, i):
        return 1.0


@pytest.mark.parametrize("weights", [
    [1] * 7, (1.0,) * 7, np.ones(7), range(1, 8), ByIndexOnly([True] * 7), np.ones(7, dtype=np.int16),
])
def test_any_sequence_of_the_right_length_is_read(weights):
    # Only the first metric counts: the result is w_0 / (w_0 + ... + w_6).
    values = [float(weights[i]) for i in range(7)]
    assert M.global_coherence(weights, [1, 0, 0, 0, 0, 0, 0]) == values[0] / sum(values)


@pytest.mark.parametrize("call, exc, text", [
    (lambda: M.consciousness_index([], [1] * 5), ValueError, "expected a sequence of length 6 (got 5)"),
    (lambda: M.global_coherence([1] * 8, [1] * 7), ValueError, "expected a sequence of length 7 (got 8)"),
    (lambda: M.global_coherence([1] * 7, ()), ValueError, "expected a sequence of length 7 (got 0)"),
    (lambda: M.global_coherence("abc", [1] * 7), ValueError, "expected a sequence of length 7 (got 3)"),
    (lambda: M.global_coherence("abcdefg", [1] * 7), TypeError, "argument 'weights': must be real number, not str"),
    (lambda: M.global_coherence(3.0, [1] * 7), TypeError,
     "argument 'weights': 'float' object cannot be converted to 'Sequence'"),
    (lambda: M.global_coherence([1] * 7, {i: 1.0 for i in range(7)}), TypeError,
     "argument 'metrics': 'dict' object cannot be converted to 'Sequence'"),
    (lambda: M.global_coherence((x for x in [1] * 7), [1] * 7), TypeError,
     "argument 'weights': 'generator' object cannot be converted to 'Sequence'"),
    (lambda: M.global_coherence([1] * 6 + [None], [1] * 7), TypeError,
     "argument 'weights': must be real number, not NoneType"),
    (lambda: M.consciousness_index([], NoLength()), TypeError,
     "argument 'glyph_l7': object of type 'NoLength' has no len()"),
    (lambda: M.consciousness_index([], BadLength(TypeError("no"))), TypeError, "argument 'glyph_l7': no"),
    (lambda: M.consciousness_index([], BadLength(ValueError("no"))), ValueError, "no"),
    (lambda: M.consciousness_index("ab", [1] * 6), TypeError, "argument 'phases_l4': Can't extract `str` to `Vec`"),
    (lambda: M.consciousness_index(["x"], [1] * 6), TypeError, "argument 'phases_l4': must be real number, not str"),
    (lambda: M.consciousness_index(None, "abcdef"), TypeError,
     "argument 'phases_l4': 'NoneType' object cannot be converted to 'Sequence'"),
    (lambda: M.consciousness_index([], "abcdef"), TypeError, "argument 'glyph_l7': must be real number, not str"),
    (lambda: M.global_coherence([1] * 7), TypeError,
     "KVRMMetrics.global_coherence() missing 1 required positional argument: 'metrics'"),
    (lambda: M(1), TypeError, "KVRMMetrics.__new__() takes 0 positional arguments but 1 was given"),
    (lambda: M(x=1), TypeError, "KVRMMetrics.__new__() got an unexpected keyword argument 'x'"),
])
def test_argument_errors(call, exc, text):
    with pytest.raises(exc) as info:
        call()
    assert str(info.value) == text


def test_arguments_are_converted_in_order_and_the_first_failure_wins():
    with pytest.raises(ValueError, match=r"^expected a sequence of length 7 \(got 1\)$"):
        M.global_coherence([1.0], 5)


# --- the class ----------------------------------------------------------------

def test_class_shape():
    m = M()
    assert m.global_coherence(weights=[1.0] * 7, metrics=[0.25] * 7) == 0.25
    assert m.consciousness_index(glyph_l7=[0.0] * 6, phases_l4=np.zeros(3)) == 0.7
    assert str(inspect.signature(M)) == "()"
    assert M.global_coherence.__text_signature__ == "(weights, metrics)"
    assert M.consciousness_index.__text_signature__ == "(phases_l4, glyph_l7)"
    assert M.global_coherence.__doc__ is None and M.consciousness_index.__doc__ is None
    assert M.__module__ == "velkora_engine.velkora_engine"
    with pytest.raises(AttributeError):
        m.anything = 1
