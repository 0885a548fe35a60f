"""SurrogateLif: the LIF step forward, surrogate gradients back off a trace."""
import math
import random

import numpy as np
import pytest

import velkora_engine as ve
from lif_reference import random_drive, random_params

F = np.float32
UNKNOWN = "Unknown surrogate '{}'. Use one of: fast_sigmoid, superspike, arctan, straight_through."


def error_of(call):
    with pytest.raises(BaseException) as info:
        call()
    return type(info.value), str(info.value)


def backward_at(m, surrogate, k=None, grad=1.0, fraction=8):
    """backward(grad) after one forward step that records x = m / 2^fraction.

    With the threshold at 0 and v_rest at m the step reports m: below the
    threshold it stays there, at or above it the crossing holds it there."""
    lif = ve.SurrogateLif(fraction=fraction, v_rest=m, v_threshold=0, surrogate=surrogate, k=k)
    assert lif.forward(0, 0, 0) == (0, m)
    return lif.backward(grad)


def close(expected):
    """Single precision, a few roundings: well inside a relative 1e-6."""
    return pytest.approx(expected, rel=1e-6, abs=0)


@pytest.mark.parametrize("surrogate, expected", [
    ("fast_sigmoid", 0.019999999552965164), ("superspike", 1.0), ("arctan", 1.0), ("ste", 1.0)])
def test_crossing_at_threshold_zero_records_x_zero(surrogate, expected):
    lif = ve.SurrogateLif(v_threshold=0, surrogate=surrogate)
    assert lif.forward(0, 0, 0) == (0, 0)  # crossed, held at v_rest by the period
    assert lif.backward(1.0) == expected


# backward(2.0) at x = (100 - 256) / 2^8 = -39/64, worked by hand for each
# surrogate and slope: 2 × d(x).
FAST_25 = 4096 / 26988025       # g = 1 + 25·39/64 = 1039/64;  2 / (50 g²) = 2·4096 / (50·1079521)
FAST_3 = 4096 / 98283           # g = 1 + 3·39/64 = 181/64;    2 / (6 g²) = 2·4096 / (6·32761)
SUPER_100 = 512 / 982081        # g = 1 + 100·39/64 = 991/16;  2 / g² = 2·256 / 982081
SUPER_HALF = 32768 / 27889      # g = 1 + 39/128 = 167/128;    2 / g² = 2·16384 / 27889
ARCTAN_10 = 2048 / 39049        # t = -10·39/64 = -195/32;     2 / (1 + t²) = 2·1024 / 39049
ARCTAN_TENTH = 819200 / 411121  # t = -39/640;                 2 / (1 + t²) = 2·409600 / 411121


@pytest.mark.parametrize("name, k, expected", [
    ("fast_sigmoid", None, FAST_25),
    ("Fast-Sigmoid", 3, FAST_3),
    ("superspike", None, SUPER_100),
    ("SUPER-SPIKE", 0.5, SUPER_HALF),
    ("super_spike", None, SUPER_100),
    ("arctan", None, ARCTAN_10),
    ("ARC-TAN", None, ARCTAN_10),
    ("Arc_Tan", 0.1, ARCTAN_TENTH),
    ("straight_through", None, 0.0),  # |x| is not below 0.5
    ("straight-through", None, 0.0),
    ("StraightThrough", None, 0.0),
    ("STE", 3.0, 0.0),
])
def test_names_choose_the_variant_and_slope(name, k, expected):
    lif = ve.SurrogateLif(surrogate=name, k=k)
    assert lif.forward(0, 256, 100) == (0, 100)
    assert lif.backward(2.0) == close(expected)


@pytest.mark.parametrize("surrogate, m, expected", [
    # x = m / 256; default slopes 25, 100 and 10.
    ("fast_sigmoid", 256, 1 / 33800),      # x = 1:     g = 26;   1 / (50·676)
    ("fast_sigmoid", -64, 8 / 21025),      # x = -1/4:  g = 29/4; 1 / (50·841/16)
    ("superspike", 128, 1 / 2601),         # x = 1/2:   g = 51;   1 / g²
    ("superspike", -3, 4096 / 19321),      # x = -3/256: g = 139/64; 1 / g²
    ("arctan", 128, 1 / 26),               # x = 1/2:   t = 5;    1 / (1 + 25)
    ("arctan", -26, 4096 / 8321),          # x = -13/128: t = -65/64; 4096 / (4096 + 4225)
    ("ste", 127, 1.0), ("ste", -127, 1.0),  # |x| = 127/256 < 1/2
    ("ste", 128, 0.0), ("ste", -128, 0.0),  # |x| = 1/2 is outside the window
])
def test_derivatives_worked_by_hand(surrogate, m, expected):
    assert backward_at(m, surrogate) == close(expected)


@pytest.mark.parametrize("surrogate, k", [
    ("fast_sigmoid", None), ("fast_sigmoid", 0.75), ("superspike", None), ("superspike", 2.0),
    ("arctan", None), ("arctan", 0.5), ("ste", None),
])
def test_derivatives_are_even_and_fall_away_from_the_threshold(surrogate, k):
    ms = range(0, 1025, 16)  # x from 0 to 4
    right = [backward_at(m, surrogate, k) for m in ms]
    assert [backward_at(-m, surrogate, k) for m in ms] == right
    assert all(a >= b >= 0 for a, b in zip(right, right[1:])), right
    assert right[0] > right[-1]


@pytest.mark.parametrize("name", [" fast_sigmoid", "fast sigmoid", "sigmoid", "relu", "", "ste\n"])
def test_unknown_names_are_quoted_as_given(name):
    assert error_of(lambda: ve.SurrogateLif(surrogate=name)) == (ValueError, UNKNOWN.format(name))


def test_backward_visits_forward_steps_newest_first():
    lif = ve.SurrogateLif(refractory_period=0, surrogate="arctan", k=2.5)
    xs = []
    for i_t in (100, 100, 100, 30):  # 100, 200, crossing with spike 1 to 0, then 30
        _, voltage = lif.forward(0, 256, i_t)
        xs.append((voltage - 256) / 256)
        assert lif.trace_len() == len(xs)
    assert xs == [-0.609375, -0.21875, -1.0, -0.8828125]
    # -3 / (1 + t²) with t = 2.5x: t = -195/128, -35/64, -5/2, -565/256.
    expected = [-49152 / 54409, -12288 / 5321, -12 / 29, -196608 / 384761]
    for e in reversed(expected):
        assert lif.backward(-3.0) == close(e)
    assert lif.trace_len() == 0
    exc, text = error_of(lambda: lif.backward(1.0))
    assert not issubclass(exc, Exception) and text == "backward() called without forward()"
    assert lif.forward(0, 256, 0) == (0, 30)  # the failed call left the neuron as it was


def test_x_is_the_scaled_reported_voltage_for_every_shift():
    # x = (100 - 256) / 2^(fraction mod 32); superspike 1 / (1 + k|x|)².
    for fraction, k, expected in [
        (0, 1.0, 1 / 24649),          # |x| = 156:   1 / 157²
        (4, 1.0, 16 / 1849),          # |x| = 9.75:  1 / (43/4)²
        (31, 2.0**23, 4096 / 10609),  # k|x| = 156 / 2^8: 1 / (103/64)²
        (36, 1.0, 16 / 1849),         # shifts as 4
    ]:
        lif = ve.SurrogateLif(fraction=fraction, surrogate="superspike", k=k)
        # Drive the voltage to exactly 100 whatever the shift: noise enters unscaled.
        assert lif.forward(0, 0, 0, 100) == (0, 100)
        assert lif.backward(1.0) == close(expected), fraction


def test_forward_equals_the_fixed_point_neuron():
    rng = random.Random(31)
    for _ in range(100):
        params = random_params(rng)
        lif, plain = ve.SurrogateLif(**params), ve.FixedPointLif(**params)
        for d in random_drive(rng, 40):
            assert lif.forward(*d) == plain.step(*d)
        assert lif.trace_len() == 40


def test_trace_len_clear_trace_and_reset():
    lif = ve.SurrogateLif(v_rest=5)
    plain = ve.FixedPointLif(v_rest=5)
    for _ in range(4):
        assert lif.forward(0, 256, 120) == plain.step(0, 256, 120)  # crosses on the 3rd
    lif.backward(1.0)
    assert lif.trace_len() == 3
    assert lif.clear_trace() is None and lif.trace_len() == 0
    # The voltage and the refractory counter stay.
    assert [lif.forward(0, 256, 120) for _ in range(3)] == [plain.step(0, 256, 120)
                                                            for _ in range(3)]
    assert lif.reset() is None and lif.trace_len() == 0
    assert lif.forward(0, 256, 120) == ve.FixedPointLif(v_rest=5).step(0, 256, 120)


def test_zero_slope_makes_infinite_gradients():
    lif = ve.SurrogateLif(k=0.0)
    for _ in range(3):
        lif.forward(0, 256, 100)
    assert lif.backward(1.0) == math.inf
    assert lif.backward(-1.0) == -math.inf
    assert math.isnan(lif.backward(0.0))


def test_slope_and_gradient_are_rounded_to_single_precision():
    lif = ve.SurrogateLif(surrogate="superspike", k=0.1)
    lif.forward(0, 256, 100)
    lif.forward(0, 256, 100)
    result = lif.backward(0.3)  # x = -7/32: 0.3 / (1 + 0.1·7/32)² = 0.3 / (327/320)²
    assert result == close(0.3 * 102400 / 106929) and float(F(result)) == result
    assert lif.backward(1e40) == math.inf  # beyond single precision
    # 1 + 2^-40 is 1.0 in single precision, and superspike's d(0) is exactly 1.
    assert backward_at(0, "superspike", grad=1 + 2**-40) == 1.0
    # A slope of 1e39 is infinite in single precision, so g = 0·inf + 1 is NaN
    # (a double slope would give 1 / 2e39).
    assert math.isnan(backward_at(0, "fast_sigmoid", k=1e39))
    unit = ve.SurrogateLif(surrogate="arctan", k=True)  # ints and bools pass the float conversion
    unit.forward(0, 256, 100)
    assert unit.backward(1) == close(4096 / 5617)  # t = -39/64: 4096 / (4096 + 1521)


@pytest.mark.parametrize("call, exc, text", [
    (lambda: ve.SurrogateLif(surrogate=5), TypeError,
     "argument 'surrogate': 'int' object cannot be converted to 'PyString'"),
    (lambda: ve.SurrogateLif(k="1"), TypeError, "argument 'k': must be real number, not str"),
    (lambda: ve.SurrogateLif(data_width=-1), OverflowError,
     "out of range integral type conversion attempted"),
    # Conversions come before the name check.
    (lambda: ve.SurrogateLif(surrogate="nope", k="1"), TypeError,
     "argument 'k': must be real number, not str"),
    (lambda: ve.SurrogateLif().forward(0, 0, 1.5), TypeError,
     "argument 'i_t': 'float' object cannot be interpreted as an integer"),
    (lambda: ve.SurrogateLif().forward(0, 0, 0, 40000), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda: ve.SurrogateLif().backward("x"), TypeError,
     "argument 'grad_output': must be real number, not str"),
])
def test_argument_errors(call, exc, text):
    assert error_of(call) == (exc, text)


def test_a_bad_gradient_is_reported_before_the_empty_trace_and_changes_nothing():
    lif = ve.SurrogateLif()
    assert error_of(lambda: lif.backward(None))[0] is TypeError
    lif.forward(0, 256, 100)
    assert error_of(lambda: lif.backward(None))[0] is TypeError
    assert lif.trace_len() == 1


def test_borrows_refuse_reentry():
    lif = ve.SurrogateLif()

    class Peek:
        def __float__(self):
            lif.trace_len()
            return 1.0

    class Restep:
        def __index__(self):
            lif.forward(0, 256, 100)
            return 0

    lif.forward(0, 256, 100)
    assert error_of(lambda: lif.backward(Peek())) == (RuntimeError, "Already mutably borrowed")
    assert error_of(lambda: lif.forward(Restep(), 256, 100)) == (RuntimeError, "Already borrowed")
    assert lif.trace_len() == 1


def test_signatures():
    assert ve.SurrogateLif.__text_signature__ == (
        '(data_width=16, fraction=8, v_rest=0, v_reset=0, v_threshold=256, refractory_period=2, '
        'surrogate="fast_sigmoid", k=None)')
    texts = {name: getattr(ve.SurrogateLif, name).__text_signature__
             for name in ("forward", "backward", "trace_len", "clear_trace", "reset")}
    assert texts == {"forward": "($self, leak_k, gain_k, i_t, noise_in=0)",
                     "backward": "($self, grad_output)", "trace_len": "($self)",
                     "clear_trace": "($self)", "reset": "($self)"}
