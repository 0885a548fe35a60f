import math

import pytest

import velkora_engine as ve
from leak_check import allocated_growth, swallow

DD = ve.DifferentiableDenseLayer
UNKNOWN = "Unknown surrogate '{}'. Use one of: fast_sigmoid, superspike, arctan, straight_through."
POOL_TEXT = "Cannot set thread pool: The global thread pool has already been initialized."


def trained(n_inputs=3, n_neurons=2, length=256, seed=5, x=(0.2, 0.6, 0.9)):
    layer = DD(n_inputs, n_neurons, length, seed)
    layer.forward(list(x[:n_inputs]), 1)
    return layer


def test_class_and_method_docs():
    assert DD.__text_signature__ == \
        '(n_inputs, n_neurons, length=1024, seed=24301, surrogate="fast_sigmoid", k=None)'
    assert not DD.__doc__
    assert DD.__module__ == "velkora_engine.velkora_engine"
    signatures = {
        "forward": "($self, input_values, seed=44257)",
        "backward": "($self, grad_output)",
        "update_weights": "($self, weight_grads, lr)",
        "clear_cache": "($self)",
        "get_weights": "($self)",
    }
    for name, signature in signatures.items():
        assert getattr(DD, name).__text_signature__ == signature
        assert getattr(DD, name).__doc__ is None
    assert {n for n in dir(DD) if not n.startswith("_")} == set(signatures)


def test_forward_is_the_dense_layers_float_forward():
    for n_neurons in (3, 9):  # below and from the parallel threshold
        layer, plain = DD(4, n_neurons, 300, 7), ve.DenseLayer(4, n_neurons, 300, 7)
        assert layer.get_weights() == plain.get_weights()
        x = [0.1, 0.5, float("nan"), 2.0]
        assert layer.forward(x, 3) == plain.forward(x, 3)
        assert layer.forward(x) == plain.forward(x, 44257)
    assert DD(2, 2).get_weights() == ve.DenseLayer(2, 2, 1024, 24301).get_weights()


def test_backward_of_the_weighted_sums():
    layer = DD(2, 1, 128, 3)
    layer.forward([0.5, 0.25])
    (w0, w1), = layer.get_weights()
    assert layer.backward([2.0]) == ([2 * w0, 2 * w1], [[1.0, 0.5]])
    assert layer.backward(grad_output=(2.0,)) == ([2 * w0, 2 * w1], [[1.0, 0.5]])  # repeatable


def test_backward_accumulates_over_neurons_in_order():
    layer = DD(1, 3, 64, 1)
    layer.forward([3.0])  # the cache keeps the value unclamped
    layer.update_weights([[-5.0], [-5.0], [-5.0]], 1.0)  # every weight 1.0
    grad_input, weight_grads = layer.backward([1.0, 1e16, -1e16])
    assert grad_input == [(1e16 + 1.0) + -1e16] == [0.0]
    assert weight_grads == [[3.0], [3e16], [-3e16]]


def test_backward_uses_the_current_weights_and_the_last_good_cache():
    layer = trained()
    first = layer.backward([1.0, -1.0])
    layer.update_weights([[0.1, 0.1, 0.1], [0.0, 0.0, 0.0]], 1.0)
    second = layer.backward([1.0, -1.0])
    assert second[1] == first[1]
    w = layer.get_weights()
    assert second[0] == [w[0][j] * 1.0 + w[1][j] * -1.0 for j in range(3)] != first[0]
    with pytest.raises(ValueError, match=r"^Expected input of length 3, got 2\.$"):
        layer.forward([0.5, 0.5])
    assert layer.backward([1.0, -1.0]) == second


@pytest.mark.parametrize("make, grad, text", [
    (lambda: DD(3, 2), [1.0, 1.0], "backward() called before a valid forward() input cache."),
    (lambda: DD(0, 2), [1.0, 1.0], "backward() called before a valid forward() output cache."),
    (lambda: trained(), [1.0], "Expected grad_output length 2, got 1."),
    (lambda: trained(), [1.0] * 3, "Expected grad_output length 2, got 3."),
])
def test_backward_errors(make, grad, text):
    with pytest.raises(ValueError) as info:
        make().backward(grad)
    assert str(info.value) == text


def test_clear_cache_and_empty_layers():
    layer = trained()
    assert layer.clear_cache() is None
    with pytest.raises(ValueError, match=r"^backward\(\) called before a valid forward\(\) input cache\.$"):
        layer.backward([1.0, 1.0])
    assert DD(0, 0).backward([]) == ([], [])
    empty = DD(0, 3)
    assert empty.forward([]) == [0.0, 0.0, 0.0]
    assert empty.backward([1.0, 2.0, 3.0]) == ([], [[], [], []])


def test_update_weights_steps_clamps_and_rebuilds_the_streams():
    layer = DD(3, 2, 512, 9)
    x = [0.9, 0.8, 0.7]
    before = layer.get_weights()
    out = layer.forward(x, 2)
    assert layer.update_weights([[0.0] * 3] * 2, 0.5) is None
    assert layer.get_weights() == before and layer.forward(x, 2) == out
    grads = [[0.1, -0.2, 0.3], [1.0, float("nan"), float("-inf")]]
    layer.update_weights(grads, 0.25)
    want = [[min(1.0, max(0.0, w - g * 0.25)) for w, g in zip(rw, rg)] for rw, rg in zip(before, grads)]
    got = layer.get_weights()
    assert got[0] == want[0] and got[1][0] == want[1][0] and got[1][2] == 1.0
    assert math.isnan(got[1][1])
    # The next forward runs on streams of the new weights; a NaN weight packs like 1.
    plain = ve.DenseLayer(3, 2, 512, 9)
    plain.set_weights([got[0], [got[1][0], 1.0, 1.0]])
    assert layer.forward(x, 2) == plain.forward(x, 2)
    layer.update_weights([[-5.0] * 3] * 2, 1.0)
    got = layer.get_weights()
    assert got[0] == [1.0] * 3 and got[1][0] == got[1][2] == 1.0 and math.isnan(got[1][1])  # NaN stays
    fresh_layer = DD(3, 2, 512, 9)
    fresh_layer.update_weights([[5.0] * 3] * 2, 1.0)
    assert fresh_layer.get_weights() == [[0.0] * 3] * 2
    assert fresh_layer.forward(x, 2) == [0.0, 0.0]


@pytest.mark.parametrize("grads, text", [
    ([[0.0] * 3] * 3, "Expected 2 grad rows, got 3."),
    ([[0.0] * 3], "Expected 2 grad rows, got 1."),
    ([[0.0] * 3, [0.0] * 2], "Expected each grad row to have length 3."),
    ([[0.0] * 4, [0.0] * 3], "Expected each grad row to have length 3."),
])
def test_update_weights_errors_change_nothing(grads, text):
    layer = trained()
    before = layer.get_weights()
    with pytest.raises(ValueError) as info:
        layer.update_weights(grads, 1.0)
    assert str(info.value) == text
    assert layer.get_weights() == before


@pytest.mark.parametrize("name, k", [
    ("fast_sigmoid", None), ("Fast-Sigmoid", 2.0), ("SUPER-SPIKE", None), ("super_spike", 0.0),
    ("ARC-TAN", 1e40), ("arctan", -1), ("STE", 3.0), ("straightthrough", None), ("straight-through", None),
])
def test_surrogate_is_validated_and_changes_nothing(name, k):
    layer, reference = DD(3, 2, 200, 4, name, k), DD(3, 2, 200, 4)
    x = [0.3, 0.6, 0.9]
    assert layer.forward(x, 8) == reference.forward(x, 8)
    assert layer.backward([1.0, 2.0]) == reference.backward([1.0, 2.0])
    layer.update_weights([[0.1] * 3] * 2, 0.5)
    reference.update_weights([[0.1] * 3] * 2, 0.5)
    assert layer.get_weights() == reference.get_weights()


@pytest.mark.parametrize("call, exc, text", [
    (lambda: DD(2, 2, surrogate="sigmoid"), ValueError, UNKNOWN.format("sigmoid")),
    (lambda: DD(2, 2, surrogate=" fast_sigmoid"), ValueError, UNKNOWN.format(" fast_sigmoid")),
    (lambda: DD(2, 2, surrogate=""), ValueError, UNKNOWN.format("")),
    (lambda: DD(2, 2, surrogate=5), TypeError, "argument 'surrogate': 'int' object cannot be converted to 'PyString'"),
    (lambda: DD(2, 2, k="x"), TypeError, "argument 'k': must be real number, not str"),
    (lambda: DD(-1, 2), OverflowError, "can't convert negative int to unsigned"),
    (lambda: trained().forward("abc"), TypeError, "argument 'input_values': Can't extract `str` to `Vec`"),
    (lambda: trained().backward([1.0, "x"]), TypeError, "argument 'grad_output': must be real number, not str"),
    (lambda: DD(3, 2).backward(5), TypeError, "argument 'grad_output': 'int' object cannot be converted to 'Sequence'"),
    (lambda: trained().update_weights([[0.0] * 3] * 2, "x"), TypeError, "argument 'lr': must be real number, not str"),
    (lambda: trained().update_weights([0.0, 0.0], 1.0), TypeError,
     "argument 'weight_grads': 'float' object cannot be converted to 'Sequence'"),
    (lambda: trained().update_weights([[0.0] * 3] * 2), TypeError,
     "DifferentiableDenseLayer.update_weights() missing 1 required positional argument: 'lr'"),
], ids=range(12))
def test_argument_and_construction_errors(call, exc, text):
    with pytest.raises(exc) as info:
        call()
    assert type(info.value) is exc
    assert str(info.value) == text


def test_conflicting_borrows_are_refused():
    layer = trained()

    class ReadsDuringForward:
        def __float__(self):
            layer.get_weights()
            return 0.5

    class WritesDuringBackward:
        def __float__(self):
            layer.clear_cache()
            return 1.0
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        layer.forward([ReadsDuringForward(), 0.5, 0.5])
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        layer.backward([WritesDuringBackward(), 1.0])
    assert layer.backward([1.0, 1.0])  # the cache survived both


@pytest.mark.parametrize("call, creates_pool", [
    ("ve.DifferentiableDenseLayer(3, 7).forward([0.5] * 3)", False),
    ("ve.DifferentiableDenseLayer(3, 8).forward([0.5] * 3)", True),
    ("l = ve.DifferentiableDenseLayer(3, 9); l.update_weights([[0.1] * 3] * 9, 1.0); l.get_weights()", False),
])
def test_only_forward_uses_the_pool(fresh, call, creates_pool):
    out = fresh(f"""
import velkora_engine as ve
{call}
try:
    ve.set_num_threads(2)
except ValueError as e:
    assert str(e) == {POOL_TEXT!r}
    print("created")
else:
    print("absent")
""")
    assert out.strip() == ("created" if creates_pool else "absent")


@pytest.mark.parametrize("call", [
    swallow(trained().forward, [0.5, 0.5, 0.5]),
    swallow(trained().forward, [0.5]),
    swallow(trained().backward, [1.0, 2.0]),
    swallow(trained().backward, [1.0]),
    swallow(DD(3, 2).backward, [1.0, 2.0]),
    swallow(trained().update_weights, [[0.0] * 3] * 2, 0.1),
    swallow(trained().update_weights, [[0.0] * 3] * 3, 0.1),
    swallow(DD, 2, 2, 64, 1, "nope"),
    swallow(DD, 2, 2, 64, 1, "ste", 2.0),
], ids=range(9))
def test_no_leaks(call):
    assert allocated_growth(call, rounds=2000) < 100
