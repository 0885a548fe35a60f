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


def derivative(variant, k, x):
    """The surrogate derivatives in single precision, in the documented order."""
    x, k, one = F(x), F(k), F(1)
    with np.errstate(all="ignore"):
        if variant == "fast_sigmoid":
            g = abs(x) * k + one
            return one / (((k + k) * g) * g)
        if variant == "superspike":
            g = abs(x) * k + one
            return one / (g * g)
        if variant == "arctan":
            t = x * k
            return one / (t * t + one)
        return one if abs(x) < F(0.5) else F(0)


def gradient(variant, k, x, grad_output):
    with np.errstate(all="ignore"):
        return float(F(grad_output) * derivative(variant, k, x))


@pytest.mark.parametrize("surrogate, expected", [
    ("fast_sigmoid", 0.019999999552965164), ("superspike", 1.0), ("arctan", 1.0), ("ste", 1.0)])
def test_crossing_at_threshold_zero_records_x_zero(surrogate, expected):
    lif = ve.SurrogateLif(v_threshold=0, surrogate=surrogate)
    assert lif.forward(0, 0, 0) == (0, 0)  # crossed, held at v_rest by the period
    assert lif.backward(1.0) == expected


@pytest.mark.parametrize("name, k, variant, slope", [
    ("fast_sigmoid", None, "fast_sigmoid", 25.0),
    ("Fast-Sigmoid", 3, "fast_sigmoid", 3.0),
    ("superspike", None, "superspike", 100.0),
    ("SUPER-SPIKE", 0.5, "superspike", 0.5),
    ("super_spike", None, "superspike", 100.0),
    ("arctan", None, "arctan", 10.0),
    ("ARC-TAN", None, "arctan", 10.0),
    ("Arc_Tan", 0.1, "arctan", 0.1),
    ("straight_through", None, "ste", 0.0),
    ("straight-through", None, "ste", 0.0),
    ("StraightThrough", None, "ste", 0.0),
    ("STE", 3.0, "ste", 0.0),
])
def test_names_choose_the_variant_and_slope(name, k, variant, slope):
    lif = ve.SurrogateLif(surrogate=name, k=k)
    x = -0.609375  # (100 - 256) / 2^8
    assert lif.forward(0, 256, 100) == (0, 100)
    assert lif.backward(2.0) == gradient(variant, slope, x, 2.0)


def test_straight_through_outside_the_window_gives_zero():
    lif = ve.SurrogateLif(surrogate="ste")
    lif.forward(0, 256, 100)
    assert lif.backward(2.0) == 0.0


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
    for x in reversed(xs):
        assert lif.backward(-3.0) == gradient("arctan", 2.5, x, -3.0)
    assert lif.trace_len() == 0
    exc, text = error_of(lambda: lif.backward(1.0))
    assert not issubclass(exc, Exception) and text == "backward() called without forward()"
    assert lif.forward(0, 256, 0) == (0, 30)  # the failed call left the neuron as it was


def test_x_is_the_scaled_reported_voltage_for_every_shift():
    for fraction, expected in [(0, -156.0), (4, -9.75), (31, -156 / 2**31), (36, -9.75)]:
        lif = ve.SurrogateLif(fraction=fraction, surrogate="superspike", k=1.0)
        # Drive the voltage to exactly 100 whatever the shift: noise enters unscaled.
        assert lif.forward(0, 0, 0, 100) == (0, 100)
        assert lif.backward(1.0) == gradient("superspike", 1.0, expected, 1.0)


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
    assert lif.backward(0.3) == float(F(0.3) * derivative("superspike", F(0.1), -0.21875))
    assert lif.backward(1e40) == math.inf  # beyond single precision
    unit = ve.SurrogateLif(surrogate="arctan", k=True)  # ints and bools pass the float conversion
    unit.forward(0, 256, 100)
    assert unit.backward(1) == gradient("arctan", 1.0, -0.609375, 1.0)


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
