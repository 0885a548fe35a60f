import inspect
import math
import random

import numpy as np
import pytest

import velkora_engine as ve
import correctly_rounded as cr

M = ve.KVRMMetrics
NAN, INF = float("nan"), float("inf")


# --- models in the engine's order of operations ------------------------------

def clamp(x):
    x = 0.0 if 0 > x else x
    return 1.0 if 1 < x else x


def coherence_model(weights, metrics):
    p = [w if w > 0 else 0.0 for w in weights]
    total = 0.0
    for x in p:
        total += x
    if total == 0.0:
        return 0.0
    s = 0.0
    for x, m in zip(p, metrics):
        s += x * clamp(m)
    return clamp(s / total)


def index_model(phases, glyph):
    r = 0.0
    if phases:
        c = s = -0.0
        for t in phases:
            c += cr.cos(t)
            s += cr.sin(t)
        inv = 1.0 / len(phases)
        x, y = c * inv, s * inv
        r = math.sqrt(x * x + y * y)
        r = 1.0 if r > 1 else r
    g = glyph[0] * glyph[0]
    for v in glyph[1:]:
        g += v * v
    d = math.sqrt(g) / 2.449489742783178
    d = 1.0 if 1 < d else d
    return clamp(d * 0.3 + r * 0.7)


def same(a, b):
    return (math.isnan(a) and math.isnan(b)) or a == b


def test_global_coherence_matches_the_model():
    rnd = random.Random(3)
    for _ in range(300):
        weights = [rnd.choice([rnd.uniform(-1, 3), 0.0, -0.0]) for _ in range(7)]
        metrics = [rnd.uniform(-0.5, 1.5) for _ in range(7)]
        assert M.global_coherence(weights, metrics) == coherence_model(weights, metrics)


def test_consciousness_index_matches_the_model():
    rnd = random.Random(4)
    for n in list(range(8)) + [100]:
        phases = [rnd.uniform(-10, 10) for _ in range(n)]
        glyph = [rnd.uniform(-1.2, 1.2) for _ in range(6)]
        assert M.consciousness_index(phases, glyph) == index_model(phases, glyph)


@pytest.mark.parametrize("weights, metrics, expected", [
    ([1.0] * 7, [0.5] * 7, 0.5),
    ([1.0] * 7, [2, -3, 1, 0, 5, -1, 0.5], 3.5 / 7),        # metrics clamped to [0, 1]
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
    ([0.0, math.pi], [0.0] * 6, index_model([0.0, math.pi], [0.0] * 6)),
    ([], [INF, 0, 0, 0, 0, 0], 0.3),                 # the vector part is capped at 1
    ([], [3.0, 0, 0, 0, 0, 0], 0.3),
    ([NAN], [0.0] * 6, NAN),
    ([], [0, 0, NAN, 0, 0, 0], NAN),
    ([1e9, 1e9 + 1], [0.5] * 6, index_model([1e9, 1e9 + 1], [0.5] * 6)),  # phases not wrapped
])
def test_consciousness_index_cases(phases, glyph, expected):
    assert same(M.consciousness_index(phases, glyph), expected)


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
    metrics = [0.5] * 7
    assert M.global_coherence(weights, metrics) == coherence_model([float(weights[i]) for i in range(7)], metrics)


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
