import math

import numpy as np
import pytest

import velkora_engine as ve
import correctly_rounded as cr
from nan_equal import same
from reference_rng import ChaCha8, draw_f64, float_compare_words

G = ve.StochasticGraphLayer
M64 = (1 << 64) - 1


def weights_of(layer):
    n = math.isqrt(len(layer.get_weights()))
    return np.array(layer.get_weights()).reshape(n, n)


# --- models -----------------------------------------------------------------------

def numpy_forward(adj, x, w):
    adj, x = np.atleast_2d(adj), np.atleast_2d(x)
    degree = adj.sum(axis=1)
    agg = adj @ x
    agg = np.where((degree == 0.0)[:, None], agg, agg / np.where(degree == 0.0, 1.0, degree)[:, None])
    return np.tanh(agg @ w)


def ordered_forward(adj, x, w):
    """The float forward in its defined order, element by element."""
    n, f_count = len(adj), len(x[0])
    out = []
    for i in range(n):
        degree = 0.0
        for a in adj[i]:
            degree += a
        agg = []
        for f in range(f_count):
            acc = 0.0
            for j in range(n):
                acc += adj[i][j] * x[j][f]
            agg.append(acc if degree == 0.0 else acc / degree)
        row = []
        for f in range(f_count):
            acc = 0.0
            for k in range(f_count):
                acc += agg[k] * w[k][f]
            row.append(cr.tanh(acc))
        out.append(row)
    return out


def sc_forward(adj, x, w, length, seed):
    """The SC forward: adjacency, features, aggregates and clamped weights
    encoded in that order from one ChaCha8 generator."""
    rng = ChaCha8(seed)
    n, f_count = len(adj), len(x[0])

    def encode(m):
        return [[float_compare_words(p, length, rng) for p in row] for row in m]

    def count(a, b):
        return sum((p & q).bit_count() for p, q in zip(a, b))

    a_s, x_s = encode(adj), encode(x)
    agg = []
    for i in range(n):
        degree = 0.0
        for a in adj[i]:
            degree += a
        row = [sum(count(a_s[i][j], x_s[j][f]) for j in range(n)) / length for f in range(f_count)]
        agg.append(row if degree == 0.0 else [v / degree for v in row])
    g_s = encode(agg)
    w_s = encode([[min(1.0, max(0.0, v)) for v in row] for row in w])
    return [[cr.tanh(sum(count(g_s[i][k], w_s[k][f]) for k in range(f_count)) / length)
             for f in range(f_count)] for i in range(n)]


# --- class surface --------------------------------------------------------------------

@pytest.mark.parametrize("name, signature", [
    ("forward", "($self, node_features)"),
    ("forward_sc", "($self, node_features, length=1024, seed=44257)"),
    ("get_weights", "($self)"),
    ("set_weights", "($self, weights)"),
])
def test_member_signatures_and_empty_docs(name, signature):
    member = getattr(G, name)
    assert member.__text_signature__ == signature
    assert member.__doc__ is None


def test_class_signature():
    assert G.__text_signature__ == "(adj_matrix, n_features, seed=42)"
    assert not G.__doc__


@pytest.mark.parametrize("call, exc, text", [
    # n_features and seed are converted before the adjacency is read.
    (lambda: G("abc", -1), OverflowError, "can't convert negative int to unsigned"),
    (lambda: G("abc", 2, seed="x"), TypeError, "argument 'seed': 'str' object cannot be interpreted as an integer"),
    (lambda: G([[1]], 1.0), TypeError, "argument 'n_features': 'float' object cannot be interpreted as an integer"),
    (lambda: G([[1]]), TypeError, "StochasticGraphLayer.__new__() missing 1 required positional argument: 'n_features'"),
    (lambda: G([[1]], 1).forward_sc("abc", length=-1), OverflowError, "can't convert negative int to unsigned"),
    (lambda: G([[1]], 1).set_weights("ab"), TypeError, "argument 'weights': Can't extract `str` to `Vec`"),
    (lambda: G([[1]], 1).set_weights(5), TypeError, "argument 'weights': 'int' object cannot be converted to 'Sequence'"),
    (lambda: G([[1]], 1).set_weights([None]), TypeError, "argument 'weights': must be real number, not NoneType"),
    (lambda: G([[1]], 1).get_weights(1), TypeError, "StochasticGraphLayer.get_weights() takes no arguments (1 given)"),
])
def test_argument_errors(call, exc, text):
    with pytest.raises(exc) as info:
        call()
    assert type(info.value) is exc and str(info.value) == text


# --- construction -----------------------------------------------------------------------

@pytest.mark.parametrize("n_features, seed", [(3, 42), (1, 0), (5, M64), (0, 7)])
def test_weights_are_chacha8_uniform_doubles(n_features, seed):
    rng = ChaCha8(seed)
    expected = [draw_f64(rng) for _ in range(n_features * n_features)]
    assert G([[1, 0], [0, 1]], n_features, seed).get_weights() == expected
    assert all(0.0 <= w < 1.0 for w in expected)


def test_default_seed_and_repeatability():
    adj = [[0.5, 0.5], [1, 0]]
    assert G(adj, 4).get_weights() == G(adj, 4, 42).get_weights() == G(adj, n_features=4, seed=42).get_weights()
    assert G(adj, 4).get_weights() != G(adj, 4, 43).get_weights()


@pytest.mark.parametrize("adj, text", [
    ([1, 2, 3, 4], "adj_matrix must be square, got 1x4."),
    ([[1, 2, 3], [4, 5, 6]], "adj_matrix must be square, got 2x3."),
    ([], "adj_matrix must not be an empty matrix."),
    ([[]], "adj_matrix must not have zero columns."),
    ([[1, 2], [3]], "adj_matrix must be a rectangular matrix."),
    ("abc", "adj_matrix must be a 1-D or 2-D float array."),
    (None, "adj_matrix must be a 1-D or 2-D float array."),
])
def test_adjacency_errors(adj, text):
    with pytest.raises(ValueError) as info:
        G(adj, 2)
    assert str(info.value) == text


def test_one_value_flat_adjacency_is_a_one_node_graph():
    layer = G([0.5], 2)
    x = [[0.25, -1.0]]
    same(layer.forward(x), ordered_forward([[0.5]], x, weights_of(layer).tolist()))
    assert G(np.array([[2.0]]), 1).forward([3.0]) == [[cr.tanh(3.0 * G([[2.0]], 1).get_weights()[0])]]


def test_zero_features_are_accepted_but_no_features_fit():
    layer = G([[1]], 0)
    assert layer.get_weights() == []
    assert layer.set_weights([]) is None
    with pytest.raises(ValueError) as info:
        layer.set_weights([1.0])
    assert str(info.value) == "weights length mismatch: got 1, expected 0."
    for call, text in [
        (lambda: layer.forward([[1.0]]), "Expected node_features shape (1, 0), got (1, 1)."),
        (lambda: layer.forward_sc([[1.0]]), "Expected node_features shape (1, 0), got (1, 1)."),
        (lambda: layer.forward([[]]), "node_features must not have zero columns."),
        (lambda: layer.forward_sc([]), "node_features must not be an empty matrix."),
    ]:
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == text


def test_a_weight_count_that_cannot_be_held_is_an_internal_failure():
    with pytest.raises(BaseException) as info:
        G([[1]], 1 << 32)
    assert not isinstance(info.value, Exception)
    assert str(info.value) == "capacity overflow"


# --- float forward -------------------------------------------------------------------------

@pytest.mark.parametrize("nodes, features", [(1, 1), (3, 4), (10, 6), (40, 24)])
def test_forward_matches_numpy(nodes, features):
    rng = np.random.default_rng(nodes)
    adj = rng.uniform(-0.5, 1.5, size=(nodes, nodes))
    x = rng.normal(size=(nodes, features))
    layer = G(adj, features, 5)
    np.testing.assert_allclose(np.array(layer.forward(x)), numpy_forward(adj, x, weights_of(layer)),
                               rtol=1e-9, atol=1e-12)


def test_forward_follows_the_defined_order_exactly():
    rng = np.random.default_rng(2)
    adj, x = rng.uniform(-1, 2, size=(5, 5)).tolist(), rng.uniform(-3, 3, size=(5, 3)).tolist()
    layer = G(adj, 3)
    layer.set_weights(rng.uniform(-2, 2, size=9).tolist())
    same(layer.forward(x), ordered_forward(adj, x, weights_of(layer).tolist()))
    same(layer.forward(node_features=x), layer.forward(x))


@pytest.mark.parametrize("centre", [
    "0x1.a6a58d55e307cp-26",   # x^3/3 lies 3/2 of an ulp below x: a midpoint for millions of doubles
    "-0x1.42132f2353547p-10",  # found misrounded by a random search
])
def test_forward_tanh_is_correctly_rounded_beside_a_midpoint(centre):
    # identity adjacency, one feature, weight 1: each node's output is tanh of its feature
    nodes = 256
    layer = G(np.eye(nodes), 1)
    layer.set_weights([1.0])
    x = [float.fromhex(centre)]
    for _ in range(nodes // 2):
        x = [math.nextafter(x[0], -math.inf)] + x + [math.nextafter(x[-1], math.inf)]
    out = layer.forward([[v] for v in x[:nodes]])
    assert [row[0] for row in out] == [cr.tanh(v) for v in x[:nodes]]


@pytest.mark.parametrize("adj", [
    [[0, 0], [1, 1]],             # zero row: degree 0, tanh(0) = 0 for node 0
    [[1.0, -1.0], [0.5, 0.25]],   # degree 0: X[0] - X[1], undivided
    [[1, 0], [0, 1]],             # identity: tanh(X W)
    [[1, math.nan], [0.5, 0.5]],  # NaN: node 0's degree and whole row NaN
    [[-2, 0.5], [3, math.inf]],
])
def test_forward_degree_cases(adj):
    x = [[1.0, 2.0], [3.0, 5.0]]
    layer = G(adj, 2, 3)
    w = weights_of(layer).tolist()
    out = layer.forward(x)
    same(out, ordered_forward(adj, x, w))
    if adj[0] == [0, 0]:
        assert out[0] == [0.0, 0.0]
    if adj == [[1, 0], [0, 1]]:
        np.testing.assert_allclose(out, np.tanh(np.array(x) @ np.array(w)), rtol=1e-15)


@pytest.mark.parametrize("x, text", [
    ([[1.0, 2.0]], "Expected node_features shape (2, 2), got (1, 2)."),
    ([1.0, 2.0, 3.0, 4.0], "Expected node_features shape (2, 2), got (1, 4)."),
    ([[1.0], [2.0]], "Expected node_features shape (2, 2), got (2, 1)."),
    ([], "node_features must not be an empty matrix."),
    ([[1, 2], [3]], "node_features must be a rectangular matrix."),
    ([[1], 2], "node_features must be a 1-D or 2-D float array."),
    (3.0, "node_features must be a 1-D or 2-D float array."),
])
def test_feature_errors(x, text):
    layer = G([[1, 0], [0, 1]], 2)
    for call in (lambda: layer.forward(x), lambda: layer.forward_sc(x), lambda: layer.forward_sc(x, 0)):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == text


# --- SC forward ------------------------------------------------------------------------------

@pytest.mark.parametrize("nodes, features, length, seed", [
    (1, 1, 1, 0), (2, 3, 100, 44257), (3, 2, 64, M64), (3, 3, 129, 99),
])
def test_forward_sc_matches_the_stream_model(nodes, features, length, seed):
    rng = np.random.default_rng(length)
    # Adjacency above 1 is all ones in its stream but counts fully in the degree.
    adj = rng.uniform(-0.3, 2.0, size=(nodes, nodes)).tolist()
    x = rng.uniform(-0.2, 1.2, size=(nodes, features)).tolist()
    layer = G(adj, features)
    w = rng.uniform(-0.5, 1.5, size=features * features).tolist()
    layer.set_weights(w)
    out = layer.forward_sc(x, length, seed)
    same(out, sc_forward(adj, x, np.reshape(w, (features, features)).tolist(), length, seed))
    assert layer.get_weights() == w  # the clamped copy is not kept


def test_forward_sc_defaults_and_repeatability():
    adj, x = [[0.5, 0.5], [0.25, 1.0]], [[0.1, 0.9], [0.6, 0.3]]
    layer = G(adj, 2)
    out = layer.forward_sc(x)
    assert out == layer.forward_sc(x, length=1024, seed=44257) == layer.forward_sc(x)
    same(out, sc_forward(adj, x, weights_of(layer).tolist(), 1024, 44257))
    assert out != layer.forward_sc(x, seed=1)


def test_forward_sc_encodes_negative_weights_as_zero_streams():
    layer = G([[1, 0], [0, 1]], 2)
    layer.set_weights([-1.0, -2.0, -0.5, math.nan])
    assert layer.forward_sc([[1, 1], [1, 1]], 256, 3) == [[0.0, 0.0], [0.0, 0.0]]
    # The float forward uses them unchanged.
    assert layer.forward([[1, 1], [1, 1]])[0][0] == cr.tanh(-1.0 + -0.5)


def test_forward_sc_length_error_comes_after_the_shape_check():
    with pytest.raises(ValueError) as info:
        G([[1]], 1).forward_sc([[0.5]], length=0)
    assert str(info.value) == "length must be > 0 for SC mode."


# --- weights and borrows ------------------------------------------------------------------------

def test_set_weights_replaces_values_unchanged():
    layer = G([[1]], 2)
    before = layer.get_weights()
    with pytest.raises(ValueError) as info:
        layer.set_weights([1.0] * 5)
    assert str(info.value) == "weights length mismatch: got 5, expected 4."
    assert layer.get_weights() == before
    assert layer.set_weights((3, -7.5, np.float64(0.25), True)) is None
    assert layer.get_weights() == [3.0, -7.5, 0.25, 1.0]
    got = layer.get_weights()
    got[0] = 99.0
    assert layer.get_weights()[0] == 3.0  # a new list every time


class Rows:
    """Node features whose reading runs `hook` first."""

    def __init__(self, rows, hook):
        self.rows, self.hook, self.seen = rows, hook, []

    def __len__(self):
        return len(self.rows)

    def __getitem__(self, i):
        return self.rows[i]

    def __iter__(self):
        try:
            self.hook()
        except RuntimeError as e:
            self.seen.append(str(e))
        return iter(self.rows)


def test_set_weights_during_a_forward_is_refused():
    layer = G([[1]], 1)
    before = layer.get_weights()
    for forward in (layer.forward, layer.forward_sc):
        x = Rows([[0.5]], lambda: layer.set_weights([0.0]))
        forward(x)
        assert x.seen and set(x.seen) == {"Already borrowed"}
    assert layer.get_weights() == before


def test_a_read_during_set_weights_is_refused():
    layer = G([[1]], 1)
    w = Rows([0.25], lambda: layer.get_weights())
    layer.set_weights(w)
    assert w.seen == ["Already mutably borrowed"]
    assert layer.get_weights() == [0.25]


# --- worker pool ----------------------------------------------------------------------------------

def test_results_do_not_depend_on_the_pool_size(fresh):
    # 128 nodes x 32 features: both sections of the float forward hand out claims to
    # several threads (the C++ work-chunk tests check the split at these costs). The
    # forward runs back to back, each call a new chance for busy workers to take claims,
    # and every call must give the first one's result. The processes leave NumPy out:
    # importing it would take most of their time.
    outputs = set()
    for n in (1, 2, 7):
        outputs.add(fresh(f"""
import hashlib, random, velkora_engine as ve
ve.set_num_threads({n})
rnd = random.Random(0)
adj = [[rnd.uniform(-0.2, 1.2) for _ in range(128)] for _ in range(128)]
x = [[rnd.uniform(-0.1, 1.1) for _ in range(32)] for _ in range(128)]
layer = ve.StochasticGraphLayer(adj, 32)
first = layer.forward(x)
print(all(layer.forward(x) == first for _ in range(9)))
print(hashlib.sha256(repr([first, layer.forward_sc(x, 64, 9)]).encode()).hexdigest())
"""))
    assert len(outputs) == 1
    assert outputs.pop().startswith("True\n")


@pytest.mark.parametrize("call, creates", [
    ("layer.forward([[1.0]])", True),
    ("layer.forward([[1.0, 2.0]])", False),
    ("layer.forward_sc([[1.0]], 64)", False),
    ("layer.set_weights([0.5]); layer.get_weights()", False),
])
def test_only_the_float_forward_uses_the_pool(fresh, call, creates):
    out = fresh(f"""
import velkora_engine as ve
layer = ve.StochasticGraphLayer([[1.0]], 1)
try:
    {call}
except ValueError:
    pass
try:
    ve.set_num_threads(2)
    print("free")
except ValueError:
    print("created")
""")
    assert out.strip() == ("created" if creates else "free")
