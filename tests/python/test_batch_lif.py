"""batch_lif_run, batch_lif_run_multi and batch_lif_run_varying: whole LIF
histories as NumPy arrays, equal to stepping FixedPointLif in a loop."""
import random

import numpy as np
import pytest

import velkora_engine as ve
from lif_reference import random_drive, random_params

I16 = np.int16
NOT_CONTIGUOUS = "The given array is not contiguous"


def error_of(call):
    with pytest.raises(BaseException) as info:
        call()
    return type(info.value), str(info.value)


def looped(params, drive):
    """(spikes, voltages) lists from FixedPointLif.step over (leak, gain, i, noise) tuples."""
    neuron = ve.FixedPointLif(**params)
    results = [neuron.step(*d) for d in drive]
    return [s for s, _ in results], [v for _, v in results]


def as_lists(pair):
    spikes, voltages = pair
    return spikes.tolist(), voltages.tolist()


def check_result_arrays(pair, shape):
    spikes, voltages = pair
    assert type(pair) is tuple and len(pair) == 2
    for array, dtype in ((spikes, np.int32), (voltages, np.int16)):
        assert array.dtype == dtype and array.shape == shape
        assert array.flags.c_contiguous and array.flags.writeable and array.flags.owndata


def test_worked_example():
    pair = ve.batch_lif_run(5, 0, 256, 100)
    check_result_arrays(pair, (5,))
    assert as_lists(pair) == ([0, 0, 0, 0, 0], [100, 200, 0, 0, 100])
    assert as_lists(ve.batch_lif_run(7, 0, 256, 100, refractory_period=0)) == (
        [0, 0, 1, 0, 0, 1, 0], [100, 200, 0, 100, 200, 0, 100])


def test_constant_run_equals_stepping():
    rng = random.Random(11)
    for _ in range(150):
        params = random_params(rng)
        leak, gain, i_t, noise = random_drive(rng, 1)[0]
        n = rng.randint(1, 80)
        pair = ve.batch_lif_run(n, leak, gain, i_t, noise, **params)
        assert as_lists(pair) == looped(params, [(leak, gain, i_t, noise)] * n), params


def test_multi_rows_equal_single_runs_and_stepping():
    rng = random.Random(12)
    for _ in range(40):
        params = random_params(rng)
        leak, gain = rng.randint(-32768, 32767), rng.choice([256, rng.randint(-32768, 32767)])
        currents = np.array([rng.randint(-32768, 32767) for _ in range(rng.randint(1, 30))], I16)
        n_steps = rng.randint(1, 50)
        pair = ve.batch_lif_run_multi(len(currents), n_steps, leak, gain, currents, **params)
        check_result_arrays(pair, (len(currents), n_steps))
        for n, current in enumerate(currents.tolist()):
            row = (pair[0][n].tolist(), pair[1][n].tolist())
            assert row == as_lists(ve.batch_lif_run(n_steps, leak, gain, current, 0, **params))
            assert row == looped(params, [(leak, gain, current, 0)] * n_steps)


def numpy_handler_name():
    try:
        from numpy._core.multiarray import get_handler_name
    except ImportError:  # NumPy 1.x
        from numpy.core.multiarray import get_handler_name
    return get_handler_name()


def test_large_multi_runs_equal_single_runs_and_keep_numpy_allocator(capfd):
    # Arrays of a few MiB, filled on the pool.
    rng = np.random.default_rng(3)
    currents = rng.integers(-300, 700, 700).astype(I16)
    spikes, voltages = ve.batch_lif_run_multi(700, 1000, 20, 256, currents, refractory_period=0)
    check_result_arrays((spikes, voltages), (700, 1000))
    for n in (0, 1, 15, 16, 31, 32, 333, 699):
        assert (spikes[n].tolist(), voltages[n].tolist()) == as_lists(
            ve.batch_lif_run(1000, 20, 256, int(currents[n]), 0, refractory_period=0)), n
    assert numpy_handler_name() == "default_allocator"
    exc, text = error_of(lambda: ve.batch_lif_run_multi(2, 2**62, 0, 256, np.ones(2, I16)))
    assert exc.__bases__ == (BaseException,) and text == "Python API call failed"
    capfd.readouterr()
    assert numpy_handler_name() == "default_allocator"
    del spikes, voltages
    assert np.zeros((700, 1000), np.int32).sum() == 0


def test_results_never_show_the_bytes_of_freed_arrays():
    # The results are not zero-filled: the runs must write every element.
    # Arrays of the results' sizes are filled with a pattern and freed just
    # before each call, so the allocator hands that memory back (from the
    # second round on, for blocks it first mapped afresh); at rest with no
    # drive every spike and voltage is 0, so any byte of the pattern shows.
    pattern = 0x5a
    calls = [
        ((700, 1000), lambda: ve.batch_lif_run_multi(700, 1000, 20, 256, np.zeros(700, I16))),
        ((37, 45), lambda: ve.batch_lif_run_multi(37, 45, 20, 256, np.zeros(37, I16))),
        ((300_001,), lambda: ve.batch_lif_run(300_001, 20, 256, 0)),
        ((999,), lambda: ve.batch_lif_run_varying(20, 256, np.zeros(999, I16))),
    ]
    for shape, call in calls:
        for _ in range(3):
            freed = [np.full(shape, pattern * 0x01010101, np.int32),
                     np.full(shape, pattern * 0x0101, I16)]
            del freed
            spikes, voltages = call()
            assert not spikes.any() and not voltages.any(), shape


def test_varying_run_equals_stepping():
    rng = random.Random(13)
    for _ in range(150):
        params = random_params(rng)
        leak, gain = rng.randint(-32768, 32767), rng.randint(-32768, 32767)
        drive = random_drive(rng, rng.randint(1, 80))
        currents = np.array([d[2] for d in drive], I16)
        noises = np.array([d[3] for d in drive], I16)
        pair = ve.batch_lif_run_varying(leak, gain, currents, noises, **params)
        check_result_arrays(pair, (len(drive),))
        assert as_lists(pair) == looped(params, [(leak, gain, c, z) for _, _, c, z in drive])
        assert as_lists(ve.batch_lif_run_varying(leak, gain, currents, **params)) == looped(
            params, [(leak, gain, c, 0) for _, _, c, _ in drive])


def test_varying_with_a_constant_current_is_the_constant_run():
    pair = ve.batch_lif_run_varying(12, 300, np.full(40, 90, I16), refractory_period=0)
    assert as_lists(pair) == as_lists(ve.batch_lif_run(40, 12, 300, 90, refractory_period=0))
    assert 1 in pair[0].tolist()


def test_keywords_and_defaults():
    currents = np.array([100, 300], I16)
    assert as_lists(ve.batch_lif_run_multi(
        currents=currents, gain_k=256, leak_k=0, n_steps=4, n_neurons=2, v_threshold=250)) == (
        [[0, 0, 0, 0], [0, 0, 0, 0]], [[100, 200, 0, 0], [0, 0, 0, 0]])
    assert as_lists(ve.batch_lif_run_varying(0, 256, currents, noises=None)) == ([0, 0], [100, 0])


def test_empty_runs():
    check_result_arrays(ve.batch_lif_run(0, 0, 256, 100), (0,))
    check_result_arrays(ve.batch_lif_run_multi(3, 0, 0, 256, np.ones(3, I16)), (3, 0))
    check_result_arrays(ve.batch_lif_run_multi(0, 5, 0, 256, np.ones(0, I16)), (0, 5))
    empty = np.zeros(0, I16)
    check_result_arrays(ve.batch_lif_run_varying(0, 256, empty), (0,))
    check_result_arrays(ve.batch_lif_run_varying(0, 256, empty, empty), (0,))


def test_read_only_and_single_element_strided_inputs_are_accepted():
    currents = np.array([100, 200, 300], I16)
    currents.flags.writeable = False
    assert ve.batch_lif_run_multi(3, 2, 0, 256, currents)[1].tolist() == [[100, 200], [200, 0],
                                                                           [0, 0]]
    one = np.array([100, 5, 5], I16)[::3]
    assert ve.batch_lif_run_varying(0, 256, one, one)[1].tolist() == [200]


STRIDED = np.arange(8, dtype=I16)[::2]


@pytest.mark.parametrize("call, exc, text", [
    (lambda: ve.batch_lif_run_multi(4, 3, 0, 256, STRIDED), ValueError,
     "Cannot read currents: " + NOT_CONTIGUOUS),
    # Contiguity is checked before the length.
    (lambda: ve.batch_lif_run_multi(9, 3, 0, 256, STRIDED), ValueError,
     "Cannot read currents: " + NOT_CONTIGUOUS),
    (lambda: ve.batch_lif_run_multi(5, 3, 0, 256, np.ones(4, I16)), ValueError,
     "currents length 4 does not match n_neurons 5."),
    (lambda: ve.batch_lif_run_multi(0, 3, 0, 256, np.ones(2, I16)), ValueError,
     "currents length 2 does not match n_neurons 0."),
    (lambda: ve.batch_lif_run_varying(0, 256, STRIDED, np.ones(2, I16)), ValueError,
     "Cannot read currents: " + NOT_CONTIGUOUS),
    (lambda: ve.batch_lif_run_varying(0, 256, np.ones(4, I16), STRIDED[:3]), ValueError,
     "Cannot read noises: " + NOT_CONTIGUOUS),
    (lambda: ve.batch_lif_run_varying(0, 256, np.ones(4, I16), np.ones(3, I16)), ValueError,
     "noises length 3 does not match currents length 4."),
    (lambda: ve.batch_lif_run_varying(0, 256, np.ones(0, I16), np.ones(1, I16)), ValueError,
     "noises length 1 does not match currents length 0."),
    (lambda: ve.batch_lif_run_multi(2, 3, 0, 256, [1, 2]), TypeError,
     "argument 'currents': 'list' object cannot be converted to 'ndarray[int16, ndim=1]'"),
    (lambda: ve.batch_lif_run_multi(2, 3, 0, 256, np.ones(2, np.int32)), TypeError,
     "argument 'currents': 'ndarray' object cannot be converted to 'ndarray[int16, ndim=1]'"),
    (lambda: ve.batch_lif_run_varying(0, 256, np.ones((2, 2), I16)), TypeError,
     "argument 'currents': 'ndarray' object cannot be converted to 'ndarray[int16, ndim=1]'"),
    (lambda: ve.batch_lif_run_varying(0, 256, np.ones(2, I16), [0, 0]), TypeError,
     "argument 'noises': 'list' object cannot be converted to 'ndarray[int16, ndim=1]'"),
    (lambda: ve.batch_lif_run(-1, 0, 0, 0), OverflowError, "can't convert negative int to unsigned"),
    (lambda: ve.batch_lif_run(3, 0, 0, 40000), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda: ve.batch_lif_run(3, 0, 0, 0, data_width=-1), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda: ve.batch_lif_run(3, 0, 0, 0, refractory_period=1.0), TypeError,
     "argument 'refractory_period': 'float' object cannot be interpreted as an integer"),
    # Every argument is converted before any check.
    (lambda: ve.batch_lif_run_multi(9, 3, 0, 256, STRIDED, fraction=-1), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda: ve.batch_lif_run_varying(0, 256, np.ones(4, I16), np.ones(3, I16), v_rest="0"),
     TypeError, "argument 'v_rest': 'str' object cannot be interpreted as an integer"),
    (lambda: ve.batch_lif_run_varying(0, 256), TypeError,
     "batch_lif_run_varying() missing 1 required positional argument: 'currents'"),
])
def test_errors(call, exc, text):
    assert error_of(call) == (exc, text)


@pytest.mark.parametrize("call", [
    lambda: ve.batch_lif_run(2**62, 0, 256, 100),
    lambda: ve.batch_lif_run(2**64 - 1, 0, 256, 100),
    lambda: ve.batch_lif_run_multi(2, 2**62, 0, 256, np.ones(2, I16)),
    lambda: ve.batch_lif_run_multi(0, 2**64 - 1, 0, 256, np.ones(0, I16)),
])
def test_arrays_too_large_to_make_are_internal_failures(call, capfd):
    exc, text = error_of(call)
    assert not issubclass(exc, Exception) and text == "Python API call failed"
    assert "ValueError" in capfd.readouterr().err  # the pending error was printed


def test_docs():
    assert ve.batch_lif_run.__doc__ == (
        "Run a LIF neuron for N steps with constant inputs.\n\n"
        "Returns (spikes: np.ndarray[int32], voltages: np.ndarray[int16]).")
    assert ve.batch_lif_run_multi.__doc__ == (
        "Run N independent LIF neurons in parallel, each with its own constant input.\n\n"
        "Returns (spikes: np.ndarray[int32], voltages: np.ndarray[int16]),\n"
        "    each of shape (n_neurons, n_steps).")
    assert ve.batch_lif_run_varying.__doc__ == (
        "Run a LIF neuron for N steps with per-step current and optional noise arrays.")
    assert ve.batch_lif_run_multi.__text_signature__ == (
        "(n_neurons, n_steps, leak_k, gain_k, currents, data_width=16, fraction=8, v_rest=0, "
        "v_reset=0, v_threshold=256, refractory_period=2)")


POOL_TEXT = "Cannot set thread pool: The global thread pool has already been initialized."


@pytest.mark.parametrize("call, creates", [
    ("ve.batch_lif_run_multi(2, 3, 0, 256, np.ones(2, np.int16))", True),
    ("ve.batch_lif_run_multi(2, 0, 0, 256, np.ones(2, np.int16))", False),
    ("ve.batch_lif_run_multi(0, 3, 0, 256, np.ones(0, np.int16))", False),
    ("ve.batch_lif_run(1000, 0, 256, 100)", False),
    ("ve.batch_lif_run_varying(0, 256, np.ones(1000, np.int16))", False),
])
def test_only_a_non_empty_multi_run_creates_the_pool(fresh, call, creates):
    out = fresh(f"""
        import numpy as np, velkora_engine as ve
        {call}
        try:
            ve.set_num_threads(2)
            print("free")
        except ValueError as e:
            assert str(e) == {POOL_TEXT!r}, str(e)
            print("created")
    """)
    assert out.strip() == ("created" if creates else "free")


def test_multi_results_do_not_depend_on_the_pool_size(fresh):
    code = """
        import hashlib, numpy as np, velkora_engine as ve
        ve.set_num_threads({threads})
        rng = np.random.default_rng(7)
        currents = rng.integers(-400, 700, 1537).astype(np.int16)
        s, v = ve.batch_lif_run_multi(1537, 301, 40, 256, currents, refractory_period=0)
        print(hashlib.sha256(s.tobytes() + v.tobytes()).hexdigest(), int(s.sum()))
    """
    outputs = {fresh(code.format(threads=n)) for n in (1, 2, 5, 16)}
    assert len(outputs) == 1
    assert int(outputs.pop().split()[1]) > 0
