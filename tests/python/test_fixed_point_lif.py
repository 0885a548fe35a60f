"""FixedPointLif: the fixed-point LIF step, its state and its argument rules."""
import inspect
import random

import pytest

import velkora_engine as ve
from lif_reference import ReferenceLif, in_register, random_drive, random_params

OUT_OF_RANGE = "out of range integral type conversion attempted"


def error_of(call):
    with pytest.raises(BaseException) as info:
        call()
    return type(info.value), str(info.value)


def steps(neuron, drive):
    return [neuron.step(*d) for d in drive]


@pytest.mark.parametrize("period, expected, state", [
    # The crossing at step 3 loads the counter first: held at v_rest, no spike.
    (2, [(0, 100), (0, 200), (0, 0), (0, 0), (0, 100), (0, 200), (0, 0)], (0, 1)),
    (0, [(0, 100), (0, 200), (1, 0), (0, 100), (0, 200), (1, 0), (0, 100)], (100, 0)),
    (-1, [(0, 100), (0, 200), (1, 0), (0, 100), (0, 200), (1, 0), (0, 100)], (100, -1)),
])
def test_constant_drive_crossing_the_threshold(period, expected, state):
    neuron = ve.FixedPointLif(refractory_period=period)
    assert steps(neuron, [(0, 256, 100)] * 7) == expected
    assert neuron.get_state() == {"v": state[0], "refractory_counter": state[1]}


def test_counter_during_the_hold_and_the_restart():
    neuron = ve.FixedPointLif(refractory_period=3)
    neuron.step(0, 256, 300)
    assert neuron.get_state() == {"v": 0, "refractory_counter": 2}
    neuron.step(0, 256, 300)  # a crossing in the hold restarts it
    assert neuron.get_state() == {"v": 0, "refractory_counter": 2}
    assert steps(neuron, [(0, 256, 100)] * 3) == [(0, 0), (0, 0), (0, 100)]


@pytest.mark.parametrize("width", [0, 64])
def test_registers_of_no_width_report_zero(width):
    quiet = ve.FixedPointLif(data_width=width, v_threshold=1, refractory_period=0)
    assert steps(quiet, [(300, 256, 100, 9)] * 3) == [(0, 0)] * 3
    firing = ve.FixedPointLif(data_width=width, v_threshold=0, v_reset=5, refractory_period=0)
    assert steps(firing, [(300, 256, 100, 9)] * 3) == [(1, 0)] * 3
    assert firing.get_state() == {"v": 5, "refractory_counter": 0}


def test_thirty_two_bit_register_has_no_leak():
    drive = [(-32768, 256, 100)] * 3
    assert steps(ve.FixedPointLif(data_width=32, v_threshold=32767), drive) == [
        (0, 100), (0, 200), (0, 300)]
    assert steps(ve.FixedPointLif(v_threshold=32767), drive)[1] == (0, 13000)


def test_narrow_register_wraps_the_report_not_the_stored_reset():
    neuron = ve.FixedPointLif(data_width=8, v_threshold=50, refractory_period=0, v_reset=200)
    assert neuron.step(0, 256, 100) == (1, -56)
    assert neuron.get_state() == {"v": 200, "refractory_counter": 0}
    assert neuron.step(leak_k=0, gain_k=256, i_t=100) == (0, 44)


@pytest.mark.parametrize("fraction, leak_k, expected", [
    (8, 32, 175),      # (-200 x 32) >> 8 = -25
    (8, 1, 199),       # -200 >> 8 rounds down to -1
    (32, 1, 0),        # shift 0: the whole difference
    (40, 32, 175),     # taken modulo 32: as 8
    (31, -1, 200),     # 200 >> 31 = 0
])
def test_leak_scaling(fraction, leak_k, expected):
    neuron = ve.FixedPointLif(fraction=fraction, v_threshold=32767)
    neuron.step(0, 0, 0, 200)
    assert neuron.step(leak_k, 0, 0) == (0, expected)


def test_extreme_products_are_exact():
    neuron = ve.FixedPointLif(fraction=16, v_threshold=32767)
    assert neuron.step(0, 0, 0, -32768) == (0, -32768)
    # diff reads as -32768; (-32768)^2 = 2^30, >> 16 = 16384.
    assert neuron.step(-32768, 0, 0) == (0, -16384)


def test_only_the_width_modulo_64_matters():
    rng = random.Random(3)
    drive = random_drive(rng, 300)
    run = lambda w: steps(ve.FixedPointLif(data_width=w, v_threshold=9000, refractory_period=1),
                          drive)
    at16, at8 = run(16), run(8)
    for w in [17, 24, 31, 40, 50, 63, 80, 2**32 - 48]:
        assert run(w) == at16, w
    assert run(72) == at8
    assert run(32) != at16


@pytest.mark.parametrize("x, width, expected", [
    (200, 8, -56), (-129, 8, 127), (40000, 16, -25536), (-32770, 16, 32766),
    (12345, 64, 0), (12345, 0, 0), (200, 72, -56), (3, 1, -1), (2, 1, 0),
])
def test_the_register_and_its_reference_follow_the_wrap_examples(x, width, expected):
    # From v = v_rest = 0 with no leak and no shift, the new voltage is
    # noise_in + i_t in the register: x takes both 16-bit arguments where it
    # needs them. (A new voltage of 32767 would cross even the top threshold.)
    i_t = x - max(-32768, min(32767, x))
    neuron = ve.FixedPointLif(data_width=width, fraction=0, v_threshold=32767, refractory_period=0)
    assert neuron.step(0, 1, i_t, x - i_t) == (0, expected)
    assert neuron.get_state() == {"v": expected, "refractory_counter": 0}  # kept, not only reported
    assert in_register(x, width) == expected


def test_matches_the_reference_model():
    rng = random.Random(20240611)
    for _ in range(300):
        params = random_params(rng)
        engine, model = ve.FixedPointLif(**params), ReferenceLif(**params)
        for d in random_drive(rng, 60):
            assert engine.step(*d) == model.step(*d), (params, d)
            assert engine.get_state() == {"v": model.v, "refractory_counter": model.counter}


def test_state_reset_and_reset_state():
    neuron = ve.FixedPointLif(v_rest=-7)
    state = neuron.get_state()
    assert list(state) == ["v", "refractory_counter"] and state == {"v": -7, "refractory_counter": 0}
    for reset in (neuron.reset, neuron.reset_state):
        neuron.step(0, 256, 400)  # crossing: held, counter 1
        neuron.step(0, 256, 50)   # held, counter 0
        neuron.step(0, 256, 50)
        assert neuron.get_state() == {"v": 43, "refractory_counter": 0}
        assert reset() is None
        assert neuron.get_state() == state
        # Parameters survive: the neuron behaves as a new one.
        assert steps(neuron, [(3, 256, 120)] * 6) == steps(ve.FixedPointLif(v_rest=-7),
                                                           [(3, 256, 120)] * 6)
        reset()


def test_signatures():
    assert inspect.signature(ve.FixedPointLif).parameters.keys() == {
        "data_width", "fraction", "v_rest", "v_reset", "v_threshold", "refractory_period"}
    assert ve.FixedPointLif.__text_signature__ == (
        "(data_width=16, fraction=8, v_rest=0, v_reset=0, v_threshold=256, refractory_period=2)")
    texts = {name: getattr(ve.FixedPointLif, name).__text_signature__
             for name in ("step", "reset", "reset_state", "get_state")}
    assert texts == {"step": "($self, leak_k, gain_k, i_t, noise_in=0)", "reset": "($self)",
                     "reset_state": "($self)", "get_state": "($self)"}
    assert ve.FixedPointLif.step.__doc__ is None


@pytest.mark.parametrize("call, exc, text", [
    (lambda: ve.FixedPointLif(data_width=-1), OverflowError, OUT_OF_RANGE),
    (lambda: ve.FixedPointLif(data_width=2**32), OverflowError, OUT_OF_RANGE),
    (lambda: ve.FixedPointLif(fraction=-1), OverflowError, OUT_OF_RANGE),
    (lambda: ve.FixedPointLif(v_threshold=40000), OverflowError, OUT_OF_RANGE),
    (lambda: ve.FixedPointLif(v_rest=-32769), OverflowError, OUT_OF_RANGE),
    (lambda: ve.FixedPointLif(refractory_period=2**31), OverflowError, OUT_OF_RANGE),
    (lambda: ve.FixedPointLif(v_reset=1.0), TypeError,
     "argument 'v_reset': 'float' object cannot be interpreted as an integer"),
    (lambda: ve.FixedPointLif().step(1.5, 0, 0), TypeError,
     "argument 'leak_k': 'float' object cannot be interpreted as an integer"),
    (lambda: ve.FixedPointLif().step(0, 0, 0, None), TypeError,
     "argument 'noise_in': 'NoneType' object cannot be interpreted as an integer"),
    (lambda: ve.FixedPointLif().step(0, 32768, 0), OverflowError, OUT_OF_RANGE),
    (lambda: ve.FixedPointLif().step(0, 0), TypeError,
     "FixedPointLif.step() missing 1 required positional argument: 'i_t'"),
    (lambda: ve.FixedPointLif(1, 2, 3, 4, 5, 6, 7), TypeError,
     "FixedPointLif.__new__() takes from 0 to 6 positional arguments but 7 were given"),
])
def test_argument_errors(call, exc, text):
    assert error_of(call) == (exc, text)


def test_beyond_64_bits_the_interpreter_reports_the_overflow():
    exc, text = error_of(lambda: ve.FixedPointLif().step(2**70, 0, 0))
    assert exc is OverflowError and text != OUT_OF_RANGE


def test_borrows_refuse_reentry_and_a_failed_call_changes_nothing():
    neuron = ve.FixedPointLif()
    neuron.step(0, 256, 100)

    class Restep:
        def __index__(self):
            neuron.step(0, 256, 100)
            return 0

    class Peek:
        def __index__(self):
            neuron.get_state()
            return 0

    assert error_of(lambda: neuron.step(Restep(), 256, 100)) == (RuntimeError, "Already borrowed")
    assert error_of(lambda: neuron.step(0, Peek(), 100)) == (RuntimeError,
                                                             "Already mutably borrowed")
    assert error_of(lambda: neuron.step(0, 256, 100, 1 << 16)) == (OverflowError, OUT_OF_RANGE)
    assert neuron.get_state() == {"v": 100, "refractory_counter": 0}
    assert neuron.step(0, 256, 100) == (0, 200)
