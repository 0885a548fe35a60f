# Calls whose total size is known before anything is filled: an impossible
# request fails at once, with almost no memory touched, under an address-space
# cap (each case in a child process, so a regression cannot take the machine).
import pytest

pytestmark = pytest.mark.huge_memory

Q_TALL = "np.full(({n}, 1), 0.5)"

CASES = [
    # Weight rows are filled one by one, so the layer is requested as a whole first.
    ("ve.DenseLayer(10**6, 10**6)", "MemoryError"),
    ("ve.DifferentiableDenseLayer(10**6, 10**6)", "MemoryError"),
    ("ve.DenseLayer(2**21, 2**21, 2**21)", "MemoryError"),
    ("ve.DenseLayer(10**6, 10**6, 0)", "MemoryError"),  # the weights alone
    # Rows of a moderate length, far too many of them together.
    ("ve.batch_encode(np.full(10**6, 0.5), 2**20)", "MemoryError"),
    ("ve.batch_encode_numpy(np.full(8, 0.5), 2**60)", "MemoryError"),
    # Scores grow with the product of the query and key counts.
    ("q = {q}; ve.StochasticAttention(1).forward(q, q, q)".format(q=Q_TALL.format(n=10**6)), "MemoryError"),
    ("q = {q}; ve.StochasticAttention(1).forward_multihead(q, q, q, 1)".format(q=Q_TALL.format(n=10**6)),
     "MemoryError"),
    # One stream per element: their total is requested before the first is drawn.
    ("q = {q}; ve.StochasticAttention(1).forward_sc(q, q, q, 2**20)".format(q=Q_TALL.format(n=10**5)),
     "MemoryError"),
    ("g = ve.StochasticGraphLayer(np.eye(300), 1); g.forward_sc(np.full((300, 1), 0.5), 2**20)",
     "MemoryError"),
    # Result arrays NumPy could describe but not allocate: its MemoryError passes through.
    ("ve.batch_lif_run(2**40, 0, 256, 100)", "MemoryError"),
    ("ve.batch_lif_run_multi(1000, 600000, 3, 5, np.ones(1000, np.int16))", "MemoryError"),
]


@pytest.mark.parametrize("call, outcome", CASES)
def test_impossible_sizes_fail_at_once_touching_almost_nothing(capped, call, outcome):
    got, seconds, touched_mib = capped(call)
    assert got.split(":")[0] == outcome, got
    assert seconds < 1.0 and touched_mib < 64, (seconds, touched_mib)


def test_unrepresentable_batch_is_the_capacity_overflow_of_the_other_encoders(capped):
    # 8 rows of 2**57 words: more than a vector can hold, though the bytes fit in 64 bits.
    got, seconds, touched_mib = capped("ve.batch_encode_numpy(np.full(8, 0.5), 2**63)")
    assert got == "InternalFailure: capacity overflow"
    assert seconds < 1.0 and touched_mib < 64
