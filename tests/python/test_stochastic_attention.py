import math

import numpy as np
import pytest

import velkora_engine as ve
from nan_equal import same
from reference_rng import ChaCha8, float_compare_words

A = ve.StochasticAttention
M64 = (1 << 64) - 1


def rows_of(matrix):
    m = np.asarray(matrix, dtype=float)
    return m.reshape(1, -1).tolist() if m.ndim == 1 else m.tolist()


# --- models -----------------------------------------------------------------------

def numpy_attention(q, k, v):
    s = np.atleast_2d(q) @ np.atleast_2d(k).T
    r = s.sum(axis=1)
    div = np.where(r == 0.0, 1.0, r)
    return (s / div[:, None]) @ np.atleast_2d(v)


def ordered_attention(q, k, v):
    """The float form in its defined order, element by element."""
    out = []
    for qi in q:
        s = []
        for kj in k:
            acc = 0.0
            for x, y in zip(qi, kj):
                acc += x * y
            s.append(acc)
        total = 0.0
        for x in s:
            total += x
        div = 1.0 if total == 0.0 else total
        row = []
        for c in range(len(v[0])):
            acc = 0.0
            for j, vj in enumerate(v):
                acc += (s[j] / div) * vj[c]
            row.append(acc)
        out.append(row)
    return out


def sc_attention(q, k, v, length, seed):
    """The SC form: streams of Q, K, V, then the weights, from one ChaCha8 generator."""
    rng = ChaCha8(seed)

    def encode(m):
        return [[float_compare_words(p, length, rng) for p in row] for row in m]

    def count(a, b):
        return sum((x & y).bit_count() for x, y in zip(a, b))

    qs, ks, vs = encode(q), encode(k), encode(v)
    weights = []
    for i in range(len(q)):
        s = [sum(count(qs[i][d], ks[j][d]) for d in range(len(q[0]))) / length for j in range(len(k))]
        total = 0.0
        for x in s:
            total += x
        div = 1.0 if total == 0.0 else total
        weights.append([x / div for x in s])
    ws = encode(weights)
    return [[sum(count(ws[i][j], vs[j][c]) for j in range(len(k))) / length for c in range(len(v[0]))]
            for i in range(len(q))]


# --- class surface --------------------------------------------------------------------

@pytest.mark.parametrize("name, signature", [
    ("forward", "($self, q, k, v)"),
    ("forward_sc", "($self, q, k, v, length=1024, seed=44257)"),
    ("forward_multihead", "($self, q, k, v, n_heads)"),
])
def test_member_signatures_and_empty_docs(name, signature):
    member = getattr(A, name)
    assert member.__text_signature__ == signature
    assert member.__doc__ is None


def test_class_signature():
    assert A.__text_signature__ == "(dim_k)"
    assert not A.__doc__
    assert A.__module__ == "velkora_engine.velkora_engine"


@pytest.mark.parametrize("call, exc, text", [
    (lambda: A(-1), OverflowError, "can't convert negative int to unsigned"),
    (lambda: A(1 << 64), OverflowError, "int too big to convert"),
    (lambda: A(1.5), TypeError, "argument 'dim_k': 'float' object cannot be interpreted as an integer"),
    (lambda: A(), TypeError, "StochasticAttention.__new__() missing 1 required positional argument: 'dim_k'"),
    (lambda: A(4).forward([[1]], [[1]]), TypeError,
     "StochasticAttention.forward() missing 1 required positional argument: 'v'"),
    (lambda: A(4).forward_multihead([[1]], [[1]], [[1]]), TypeError,
     "StochasticAttention.forward_multihead() missing 1 required positional argument: 'n_heads'"),
    # Binding conversions come before the matrices are read.
    (lambda: A(4).forward_sc("bad", [], None, length=-1), OverflowError, "can't convert negative int to unsigned"),
    (lambda: A(4).forward_sc([], [], [], seed="x"), TypeError,
     "argument 'seed': 'str' object cannot be interpreted as an integer"),
    (lambda: A(4).forward_multihead([], [], [], n_heads=2.0), TypeError,
     "argument 'n_heads': 'float' object cannot be interpreted as an integer"),
])
def test_argument_errors(call, exc, text):
    with pytest.raises(exc) as info:
        call()
    assert type(info.value) is exc and str(info.value) == text


# --- matrix arguments -----------------------------------------------------------------

class ChangingSequence:
    """A sequence that yields `first` when iterated the first time and nothing after."""

    def __init__(self, first):
        self.first, self.calls = first, 0

    def __len__(self):
        return len(self.first)

    def __getitem__(self, i):
        return self.first[i]

    def __iter__(self):
        self.calls += 1
        return iter(self.first if self.calls == 1 else [])


@pytest.mark.parametrize("q, rows", [
    ([[1, 2], [3, 4]], [[1, 2], [3, 4]]),
    ([[1, 2, 3]], [[1, 2, 3]]),
    ([1, 2, 3], [[1, 2, 3]]),
    ((1.5, 2, 3), [[1.5, 2, 3]]),
    (np.array([[1.0, 2.0], [3.0, 4.0]]), [[1, 2], [3, 4]]),
    (np.array([2.0, 4.0, 8.0]), [[2, 4, 8]]),
    (np.array([[1, 2, 3]], dtype=np.int16), [[1, 2, 3]]),
    ([True, 2], [[1.0, 2.0]]),
    ([(1, 2), [3, np.float32(4)]], [[1, 2], [3, 4]]),
    # float64 arrays of any layout read as their rows.
    (np.array([[1.0, 3.0], [2.0, 4.0]]).T, [[1, 2], [3, 4]]),
    (np.arange(1.0, 13.0).reshape(3, 4)[::2, 1::2], [[2, 4], [10, 12]]),
    (np.arange(1.0, 7.0)[::-2], [[6, 4, 2]]),
    (np.array([[1.0, 2.0]], dtype=">f8"), [[1, 2]]),
])
def test_matrix_readings(q, rows):
    # With identity K and V each output row is the query row over its sum,
    # which shows the rows and columns that were read.
    eye = np.eye(len(rows[0])).tolist()
    out = A(1).forward(q, eye, eye)
    assert len(out) == len(rows)
    np.testing.assert_allclose(out, [[x / sum(r) for x in r] for r in rows], rtol=1e-15)


MATRIX_ERRORS = [
    ([], "{} must not be an empty matrix."),
    (np.zeros((0, 3)), "{} must not be an empty matrix."),
    (np.zeros(0), "{} must not be an empty matrix."),
    (np.zeros((3, 0)), "{} must not have zero columns."),
    (np.zeros((0, 3), dtype=np.int64), "{} must not be an empty matrix."),
    (np.zeros((3, 0), dtype=np.float32), "{} must not have zero columns."),
    ([[]], "{} must not have zero columns."),
    ([[1, 2], [3]], "{} must be a rectangular matrix."),
    ([[1], []], "{} must be a rectangular matrix."),
    ("abc", "{} must be a 1-D or 2-D float array."),
    (3.0, "{} must be a 1-D or 2-D float array."),
    (None, "{} must be a 1-D or 2-D float array."),
    ([[1, "x"]], "{} must be a 1-D or 2-D float array."),
    (["ab", "cd"], "{} must be a 1-D or 2-D float array."),
    ([[1], 2], "{} must be a 1-D or 2-D float array."),
    (np.zeros((2, 2, 2)), "{} must be a 1-D or 2-D float array."),
    ({1: 2}, "{} must be a 1-D or 2-D float array."),
    # Fails the row reading (5 is no row), then yields nothing to the flat one.
    (lambda: ChangingSequence([5]), "{} must not be an empty vector."),
]


@pytest.mark.parametrize("bad, template", MATRIX_ERRORS)
def test_matrix_errors(bad, template):
    with pytest.raises(ValueError) as info:
        A(1).forward(bad() if callable(bad) else bad, [[0.5]], [[0.5]])
    assert str(info.value) == template.format("Q")


@pytest.mark.parametrize("position, label", [(0, "Q"), (1, "K"), (2, "V")])
@pytest.mark.parametrize("method, extra", [("forward", ()), ("forward_sc", (64, 1)), ("forward_multihead", (1,))])
def test_every_method_names_the_bad_matrix(position, label, method, extra):
    args = [[[0.5]], [[0.5]], [[0.5]]]
    args[position] = [[1, 2], [3]]
    with pytest.raises(ValueError) as info:
        getattr(A(1), method)(*args, *extra)
    assert str(info.value) == f"{label} must be a rectangular matrix."


def test_first_bad_matrix_wins():
    with pytest.raises(ValueError) as info:
        A(1).forward([[1], [2, 3]], [], None)
    assert str(info.value) == "Q must be a rectangular matrix."
    with pytest.raises(ValueError) as info:
        A(1).forward([[1]], "k", [])
    assert str(info.value) == "K must be a 1-D or 2-D float array."


# --- float forward ----------------------------------------------------------------------

@pytest.mark.parametrize("shape", [(1, 1, 1, 1), (3, 4, 5, 2), (8, 16, 12, 7), (50, 32, 40, 24)])
def test_forward_matches_numpy(shape):
    q_rows, dims, keys, v_cols = shape
    rng = np.random.default_rng(sum(shape))
    q, k, v = rng.normal(size=(q_rows, dims)), rng.normal(size=(keys, dims)), rng.normal(size=(keys, v_cols))
    out = A(dims).forward(q, k, v)
    np.testing.assert_allclose(np.array(out), numpy_attention(q, k, v), rtol=1e-9, atol=1e-9)


def test_forward_follows_the_defined_order_exactly():
    rng = np.random.default_rng(5)
    q, k, v = (rng.uniform(-3, 3, size=s).tolist() for s in [(4, 5), (6, 5), (6, 3)])
    same(A(0).forward(q, k, v), ordered_attention(q, k, v))
    same(A(0).forward(q=q, k=k, v=v), ordered_attention(q, k, v))


@pytest.mark.parametrize("q, k, v, expected", [
    # One key row: V's row, or zeros for a zero score.
    ([[1, 2], [0, 0]], [[3, 1]], [[4, -5, 6]], [[4, -5, 6], [0, 0, 0]]),
    # Zero score: divisor 1, zero output.
    ([[1.0, -1.0]], [[1.0, 1.0]], [[7, 8]], [[0, 0]]),
    # Scores 1 and -1 sum to zero: the raw scores weigh, a - b.
    ([[1.0]], [[1.0], [-1.0]], [[10.0], [3.0]], [[7.0]]),
    # Negative divisor -3: weights 2/3 and 1/3.
    ([[-1.0]], [[2.0], [1.0]], [[10.0], [20.0]], [[(-2 / -3) * 10 + (-1 / -3) * 20]]),
    # A NaN score turns its whole row NaN, and only that row.
    ([[math.nan], [1.0]], [[1.0], [2.0]], [[1, 2], [3, 4]],
     [[math.nan, math.nan]] + ordered_attention([[1.0]], [[1.0], [2.0]], [[1, 2], [3, 4]])),
])
def test_forward_divisor_cases(q, k, v, expected):
    same(A(3).forward(q, k, v), expected)


def test_forward_negative_divisor_value():
    assert A(1).forward([[-1.0]], [[2.0], [1.0]], [[10.0], [20.0]])[0][0] == pytest.approx(13.333333333333334)


@pytest.mark.parametrize("q, k, v, text", [
    ([[1, 2, 3]], [[1, 2]], [[1]], "Q/K dimension mismatch: q_cols=3, k_cols=2."),
    ([[1, 2]], [[1, 2], [3, 4]], [[1]], "K/V row mismatch: k_rows=2, v_rows=1."),
    # Both wrong: the column check comes first.
    ([[1, 2]], [[1, 2, 3]], [[1], [2]], "Q/K dimension mismatch: q_cols=2, k_cols=3."),
])
def test_shape_errors(q, k, v, text):
    for call in (lambda: A(1).forward(q, k, v), lambda: A(1).forward_sc(q, k, v, 0)):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == text


# --- SC forward -------------------------------------------------------------------------

@pytest.mark.parametrize("shape, length, seed", [
    ((1, 1, 1, 1), 1, 0),
    ((2, 3, 4, 2), 100, 44257),
    ((3, 2, 2, 3), 64, M64),
    ((2, 2, 3, 1), 129, 12345),
])
def test_forward_sc_matches_the_stream_model(shape, length, seed):
    q_rows, dims, keys, v_cols = shape
    rng = np.random.default_rng(length)
    q, k, v = (rng.uniform(-0.2, 1.2, size=s).tolist() for s in
               [(q_rows, dims), (keys, dims), (keys, v_cols)])
    q[0][0] = math.nan  # an all-zero stream
    same(A(9).forward_sc(q, k, v, length, seed), sc_attention(q, k, v, length, seed))


def test_forward_sc_defaults():
    q, k, v = [[0.3, 0.9]], [[0.5, 0.5], [0.8, 0.1]], [[0.25], [0.75]]
    out = A(1).forward_sc(q, k, v)
    assert out == A(1).forward_sc(q, k, v, length=1024, seed=44257)
    same(out, sc_attention(q, k, v, 1024, 44257))
    assert out != A(1).forward_sc(q, k, v, seed=44258)


def test_forward_sc_saturated_and_zero_inputs():
    k = [[1, 5], [2, 1], [1, 1]]
    ones = [[1, 1]] * 3
    # Scores all exactly q_cols, weights 1/3: each output counts three p=1/3 streams.
    out = A(1).forward_sc([[1, 3]], k, ones, 4096, 5)
    assert out[0] == pytest.approx([1.0, 1.0], abs=0.06)
    assert A(1).forward_sc([[0, -1], [-3, 0]], k, ones, 100, 5) == [[0.0, 0.0], [0.0, 0.0]]


@pytest.mark.parametrize("length", [1, 63, 65, 1000])
def test_forward_sc_divides_by_the_length(length):
    assert A(1).forward_sc([[1]], [[1]], [[1]], length, 3) == [[1.0]]


def test_forward_sc_is_repeatable_and_v_does_not_move_the_other_streams():
    rng = np.random.default_rng(1)
    q, k, v = rng.uniform(size=(5, 4)), rng.uniform(size=(6, 4)), rng.uniform(size=(6, 3))
    a = A(1).forward_sc(q, k, v, 300, 8)
    assert a == A(1).forward_sc(q, k, v, 300, 8)
    # Every stream takes `length` draws whatever its value, so new values in
    # V's last column leave the Q, K, weight and other V streams as they were.
    v2 = v.copy()
    v2[:, 2] = rng.uniform(size=6)
    b = A(1).forward_sc(q, k, v2, 300, 8)
    assert [row[:2] for row in b] == [row[:2] for row in a]
    assert [row[2] for row in b] != [row[2] for row in a]


def test_forward_sc_length_error_comes_after_the_shape_checks():
    with pytest.raises(ValueError) as info:
        A(1).forward_sc([[1]], [[1]], [[1]], length=0)
    assert str(info.value) == "length must be > 0 for SC mode."


# --- multi-head ----------------------------------------------------------------------------

def numpy_multihead(q, k, v, heads):
    qh, vh = q.shape[1] // heads, v.shape[1] // heads
    return np.hstack([numpy_attention(q[:, h * qh:(h + 1) * qh], k[:, h * qh:(h + 1) * qh], v[:, h * vh:(h + 1) * vh])
                      for h in range(heads)])


@pytest.mark.parametrize("shape, heads", [((3, 6, 4, 9), 3), ((10, 16, 12, 8), 4), ((1, 2, 1, 2), 2)])
def test_multihead_matches_numpy(shape, heads):
    q_rows, dims, keys, v_cols = shape
    rng = np.random.default_rng(heads)
    q, k, v = rng.normal(size=(q_rows, dims)), rng.normal(size=(keys, dims)), rng.normal(size=(keys, v_cols))
    out = A(2).forward_multihead(q, k, v, heads)
    np.testing.assert_allclose(np.array(out), numpy_multihead(q, k, v, heads), rtol=1e-9, atol=1e-9)


def test_one_head_equals_forward_exactly():
    rng = np.random.default_rng(4)
    q, k, v = rng.normal(size=(7, 5)), rng.normal(size=(9, 5)), rng.normal(size=(9, 3))
    same(A(1).forward_multihead(q, k, v, n_heads=1), A(1).forward(q, k, v))


@pytest.mark.parametrize("q, k, v, heads, text", [
    ([[1.0] * 4], [[1.0] * 4], [[1.0] * 4], 0, "n_heads must be > 0."),
    ([[1.0] * 4], [[1.0] * 4], [[1.0] * 4], 3, "Total columns must be divisible by n_heads=3. Got Q=4, K=4, V=4."),
    ([[1.0] * 4], [[1.0] * 4], [[1.0] * 6], 4, "Total columns must be divisible by n_heads=4. Got Q=4, K=4, V=6."),
    ([[1.0] * 4], [[1.0] * 6], [[1.0] * 4], 2, "Q/K head dimensions must match: Q_head=2, K_head=3."),
    ([[1.0] * 4], [[1.0] * 6], [[1.0] * 4], 1, "Q/K head dimensions must match: Q_head=4, K_head=6."),
    ([[1.0] * 4], [[1.0] * 4] * 2, [[1.0] * 4] * 3, 2, "K/V row mismatch: k_rows=2, v_rows=3."),
    # The matrices are read before n_heads is checked.
    ([], [[1.0]], [[1.0]], 0, "Q must not be an empty matrix."),
])
def test_multihead_errors(q, k, v, heads, text):
    with pytest.raises(ValueError) as info:
        A(1).forward_multihead(q, k, v, heads)
    assert str(info.value) == text


def test_dim_k_changes_nothing():
    rng = np.random.default_rng(3)
    q, k, v = rng.uniform(size=(3, 4)), rng.uniform(size=(5, 4)), rng.uniform(size=(5, 2))
    small, big = A(0), A(1000000)
    assert small.forward(q, k, v) == big.forward(q, k, v)
    assert small.forward_sc(q, k, v, 200, 4) == big.forward_sc(q, k, v, 200, 4)
    assert small.forward_multihead(q, k, v, 2) == big.forward_multihead(q, k, v, 2)


def test_results_are_new_lists_of_floats():
    out = A(1).forward([[1, 2]], [[1, 1]], [[3, 4]])
    assert type(out) is list and type(out[0]) is list and type(out[0][0]) is float


# --- worker pool ----------------------------------------------------------------------------

POOL_PRELUDE = """
import hashlib, random, velkora_engine as ve
rnd = random.Random(0)
def matrix(rows, cols, low=0.0, high=1.0):
    return [[rnd.uniform(low, high) for _ in range(cols)] for _ in range(rows)]
q, k, v = matrix(128, 8, -0.1, 1.1), matrix(64, 8), matrix(64, 64)
def repeated(call, times):
    # Back to back, each call a new chance for busy workers to take claims; every
    # call must give the first one's result.
    first = call()
    same = all(call() == first for _ in range(times - 1))
    return hashlib.sha256(repr(first).encode()).hexdigest(), same
"""


def test_results_do_not_depend_on_the_pool_size(fresh):
    # 128 queries, 64 keys, 64 value columns: the float and SC forwards hand out claims to
    # several threads (the C++ work-chunk tests check the split at these costs), and the
    # two heads of the multi-head forward are two items. The processes leave NumPy out:
    # importing it would take most of their time.
    outputs = set()
    for n in (1, 2, 7):
        outputs.add(fresh(POOL_PRELUDE + f"""
ve.set_num_threads({n})
a = ve.StochasticAttention(8)
print(repeated(lambda: a.forward(q, k, v), 10))
print(repeated(lambda: a.forward_sc(q, k, v, 64, 9), 3))
print(repeated(lambda: a.forward_multihead(q, k, v, 2), 10))
"""))
    assert len(outputs) == 1
    assert "False" not in outputs.pop()


@pytest.mark.parametrize("call, creates", [
    ("a.forward([[1.0]], [[1.0]], [[1.0]])", True),
    ("a.forward_sc([[1.0]], [[1.0]], [[1.0]], 64)", True),
    ("a.forward_multihead([[1.0]], [[1.0]], [[1.0]], 1)", True),
    ("a.forward([[1.0]], [[1.0, 2.0]], [[1.0]])", False),
    ("a.forward_sc([[1.0]], [[1.0]], [[1.0]], 0)", False),
    ("a.forward_multihead([[1.0]], [[1.0]], [[1.0]], 0)", False),
])
def test_calls_past_their_checks_create_the_pool(fresh, call, creates):
    out = fresh(f"""
import velkora_engine as ve
a = ve.StochasticAttention(1)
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
