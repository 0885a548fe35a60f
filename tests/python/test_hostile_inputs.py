"""Unusual but ordinary Python objects at the binding layer: sequences that build
their items on demand, lying lengths, look-alike types, unaligned arrays and
instances whose record was never built. Crash-prone cases run in a child."""

import sys
from pathlib import Path

import numpy as np
import pytest

import velkora_engine as ve
from leak_check import allocated_growth, swallow


def test_bundle_of_items_built_on_demand_gives_the_bits_of_a_list(fresh):
    out = fresh("""
        import velkora_engine as ve
        tensors = [ve.BitStreamTensor(1000, seed) for seed in (1, 2, 3)]
        words = [t.data for t in tensors]

        class OnDemand:
            def __len__(self):
                return 3
            def __getitem__(self, i):
                if i >= 3:
                    raise IndexError(i)
                return ve.BitStreamTensor.from_packed(words[i], 1000)

        class FreshCopies(list):
            def __iter__(self):
                for t in list.__iter__(self):
                    yield ve.BitStreamTensor.from_packed(t.data, 1000)

        expected = ve.BitStreamTensor.bundle(tensors).data
        for _ in range(50):
            assert ve.BitStreamTensor.bundle(OnDemand()).data == expected
            assert ve.BitStreamTensor.bundle(FreshCopies(tensors)).data == expected
            other = ve.BitStreamTensor(1000, 9)
            other.xor_inplace(ve.BitStreamTensor(1000, 10))  # no stale borrow left behind
        print("ok")
    """)
    assert out.strip() == "ok"


def test_bundle_releases_every_borrow_when_an_item_is_refused():
    tensors = [ve.BitStreamTensor(100, 1), ve.BitStreamTensor(100, 2)]
    with pytest.raises(TypeError):
        ve.BitStreamTensor.bundle([tensors[0], tensors[1], 7])
    tensors[0].xor_inplace(tensors[1])
    assert allocated_growth(swallow(ve.BitStreamTensor.bundle, [tensors[0], 7]), 1000) < 100


LOOK_ALIKE = """
    import velkora_engine as ve
    {numpy_import}
    class Fake(int):
        pass
    Fake.__name__ = "numpy.ndarray"
    Fake.__qualname__ = "ndarray"
    x = Fake(2)  # read as an array, its digit would pass for the dimension count
    calls = [
        lambda: ve.StochasticAttention(2).forward(x, x, x),
        lambda: ve.StochasticGraphLayer(x, 2),
        lambda: ve.KuramotoSolver([0.0, 0.0], x, [0.0, 0.0]),
        lambda: ve.KuramotoSolver([0.0], [[0.0]], [0.0]).set_coupling(x),
    ]
    for call in calls:
        try:
            call()
        except ValueError as e:
            print(e)
"""


@pytest.mark.parametrize("numpy_import", ["", "import numpy"])
def test_a_type_carrying_numpys_name_is_not_read_as_an_array(fresh, numpy_import):
    out = fresh(LOOK_ALIKE.format(numpy_import=numpy_import)).splitlines()
    assert out == ["Q must be a 1-D or 2-D float array.",
                   "adj_matrix must be a 1-D or 2-D float array.",
                   "coupling must be a 1-D or 2-D float array.",
                   "coupling must be a 1-D or 2-D float array."]


def test_matrix_arguments_do_not_import_numpy(fresh):
    out = fresh("""
        import sys
        import velkora_engine as ve
        ve.StochasticAttention(2).forward([[1.0, 0.0]], [[1.0, 0.0]], [[1.0, 0.0]])
        print("numpy" in sys.modules)
    """)
    assert out.strip() == "False"


class Lying:
    """Three items whatever __len__ reports."""

    def __init__(self, length, items=(0.25, 0.5, 0.75)):
        self.length = length
        self.items = items

    def __len__(self):
        if isinstance(self.length, BaseException):
            raise self.length
        return self.length

    def __getitem__(self, i):
        return self.items[i]


@pytest.mark.parametrize("length", [0, 1, 2**40, sys.maxsize, ValueError("no length")])
def test_a_reported_length_is_only_a_hint(length):
    layer = ve.DenseLayer(3, 2)
    assert layer.forward(Lying(length)) == layer.forward([0.25, 0.5, 0.75])
    rows = Lying(length, [[1.0, 0.0], [0.0, 1.0], [1.0, 1.0]])
    attention = ve.StochasticAttention(2)
    assert attention.forward(rows, rows, rows) == attention.forward(*[list(rows.items)] * 3)


@pytest.mark.huge_memory
def test_a_sequence_too_long_to_hold_raises_memory_error():
    with pytest.raises(MemoryError):
        ve.DenseLayer(3, 2).forward(range(2**62))
    with pytest.raises(MemoryError):
        ve.pack_bitstream(range(2**62))
    with pytest.raises(OverflowError):
        ve.DenseLayer(3, 2).forward(range(2**64))


@pytest.mark.huge_memory
def test_stride_zero_views_of_huge_shape_fail_at_once():
    # NumPy's lengths are exact, so the whole request is made before any item is read.
    flat = np.broadcast_to(np.float64(0.5), (2**59,))
    square = np.broadcast_to(np.float64(0.5), (2**30, 2**29))
    words = np.broadcast_to(np.uint64(1), (2**30, 2**29))
    for call in (lambda: ve.DenseLayer(3, 2).forward(flat),
                 lambda: ve.StochasticAttention(2).forward(square, square, square),
                 lambda: ve.DenseLayer(3, 2).forward_prepacked(words)):
        with pytest.raises(MemoryError):
            call()


@pytest.mark.parametrize("call", [
    swallow(ve.DenseLayer(3, 2).forward, Lying(sys.maxsize)),
    swallow(ve.DenseLayer(3, 2).forward, Lying(2**40, (0.5, "x", 0.5))),
    swallow(ve.pack_bitstream, Lying(2**40, (1, None))),
    swallow(ve.BitStreamTensor.bundle, Lying(2**40, (ve.BitStreamTensor(64, 1), 5))),
    swallow(ve.DenseLayer(3, 2).forward, range(2**62)),
])
def test_sequence_conversion_releases_what_it_took(call):
    assert allocated_growth(call, 1000) < 100


UNALIGNED_CALLS = [
    ("batch_encode", lambda p: ve.batch_encode(p, 200, 3), np.float64),
    ("batch_encode_numpy", lambda p: ve.batch_encode_numpy(p, 200, 3), np.float64),
    ("forward_numpy", lambda p: ve.DenseLayer(5, 3, 256).forward_numpy(p, 7), np.float64),
    ("forward_batch_numpy",
     lambda p: ve.DenseLayer(5, 3, 256).forward_batch_numpy(p.reshape(1, 5), 7), np.float64),
    ("popcount_numpy", ve.popcount_numpy, np.uint64),
    ("unpack_bitstream_numpy", lambda w: ve.unpack_bitstream_numpy(w, 300), np.uint64),
    ("forward_prepacked_numpy",
     lambda w: ve.DenseLayer(5, 3, 64).forward_prepacked_numpy(w.reshape(5, 1)), np.uint64),
    ("forward_prepacked",
     lambda w: ve.DenseLayer(5, 3, 64).forward_prepacked(w.reshape(5, 1)), np.uint64),
    ("batch_lif_run_multi", lambda c: ve.batch_lif_run_multi(5, 4, 200, 300, c), np.int16),
    ("batch_lif_run_varying", lambda c: ve.batch_lif_run_varying(200, 300, c, c), np.int16),
]


def unaligned_copy(values):
    buffer = bytearray(values.nbytes + 1)
    view = np.frombuffer(buffer, values.dtype, values.size, offset=1)
    view[...] = values
    return view


def as_comparable(result):
    if isinstance(result, tuple):
        return tuple(as_comparable(r) for r in result)
    return result.tolist() if isinstance(result, np.ndarray) else result


def unaligned_results_match():
    """Prints the name of each entry point whose unaligned reading gives the aligned values."""
    rng = np.random.default_rng(3)
    for name, call, dtype in UNALIGNED_CALLS:
        if dtype == np.uint64:
            values = rng.integers(0, 2**63, 5, dtype=np.uint64) * 2 + 1
        elif dtype == np.int16:
            values = rng.integers(0, 400, 5, dtype=np.int16)
        else:
            values = rng.random(5)
        unaligned = unaligned_copy(values)
        assert not unaligned.flags.aligned
        if as_comparable(call(unaligned)) == as_comparable(call(values)):
            print(name, flush=True)


def test_unaligned_arrays_give_the_values_of_aligned_ones(fresh):
    # A child: reading through a misaligned pointer is undefined behaviour.
    out = fresh(f"""
        import sys
        sys.path.insert(0, {str(Path(__file__).parent)!r})
        from test_hostile_inputs import unaligned_results_match
        unaligned_results_match()
    """)
    assert out.split() == [name for name, _, _ in UNALIGNED_CALLS]


UNBUILT = """
    import velkora_engine as ve
    cls = ve.{cls}
    cls.__new__ = staticmethod(lambda c, *a, **k: object.__new__(c))
    obj = cls()
    for call in {calls}:
        try:
            call(obj)
        except TypeError as e:
            print(e)
        else:
            print("accepted")
    del obj
    print("freed")
"""


@pytest.mark.parametrize("cls, calls", [
    ("SurrogateLif", "[lambda o: o.trace_len(), lambda o: o.forward(1, 1, 1), lambda o: o.reset()]"),
    ("Lfsr16", "[lambda o: o.reg, lambda o: o.step()]"),
    ("BitStreamTensor", "[len, repr, lambda o: o.popcount(), "
                        "lambda o: ve.BitStreamTensor(64).xor(o), "
                        "lambda o: ve.BitStreamTensor.bundle([o])]"),
    ("DenseLayer", "[lambda o: o.forward([1.0])]"),
])
def test_an_instance_without_its_record_is_refused(fresh, cls, calls):
    out = fresh(UNBUILT.format(cls=cls, calls=calls)).splitlines()
    refused = [line for line in out[:-1] if line != "accepted"]
    assert refused == [line for line in out[:-1]], out
    assert all("object was not initialised by its constructor" in line for line in refused)
    assert out[-1] == "freed"


def test_unbuilt_instances_hold_no_memory(fresh):
    out = fresh("""
        import velkora_engine as ve

        def resident_pages():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1])

        ve.SurrogateLif.__new__ = staticmethod(lambda c, *a: object.__new__(c))
        before = resident_pages()
        for _ in range(400):
            obj = ve.SurrogateLif()
            for _ in range(2000):
                try:
                    obj.forward(1, 1, 1)
                except TypeError:
                    pass
        print(resident_pages() - before)
    """)
    assert int(out) * 4096 < 2 * 2**20


@pytest.mark.parametrize("call", [
    lambda: ve.DenseLayer(3, 0).forward_numpy(np.zeros(3)),
    lambda: ve.DenseLayer(3, 0).forward_prepacked_numpy(np.zeros((3, 16), dtype=np.uint64)),
    lambda: ve.pack_bitstream_numpy(np.zeros(0, dtype=np.uint8)),
    lambda: ve.unpack_bitstream_numpy(np.zeros(0, dtype=np.uint64), 0),
    lambda: ve.batch_encode_numpy(np.zeros(0), 64),
    lambda: ve.batch_encode_numpy(np.zeros(3), 0),
])
def test_empty_array_results_own_their_buffer(call):
    result = call()
    assert result.size == 0
    assert result.flags.owndata and result.base is None
    assert result.flags.writeable


@pytest.mark.huge_memory
def test_running_out_of_memory_on_a_first_call_raises_memory_error(fresh):
    # The words fit under the cap, the list of Python ints made from them does
    # not: the first exception this thread throws comes when memory is gone.
    out = fresh("""
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (2**30, 2**30))
        import numpy as np
        import velkora_engine as ve
        try:
            ve.batch_encode(np.linspace(0.1, 0.9, 8), 2**27, 3)
        except MemoryError:
            print("MemoryError")
    """)
    assert out.strip() == "MemoryError"
