"""Hostile stand-ins for ordinary arguments, and a catalogue of every public
callable with one valid call each.

A case replaces one or more arguments of a valid call with a variant and
compares the outcome with the valid call's:
  "equal"    the same result (or the same exception type) as the plain value;
  "lenient"  the same result, or an allowed exception;
  "survive"  any result, or an allowed exception.
Allowed exceptions: TypeError, OverflowError, ValueError, MemoryError, the
module's internal failure, the borrow errors, and what a hostile object raises
itself. Anything else, and any crash, is a fault.

`run_batch` runs the cases of some callables and prints each case's name
before running it, so a child process that dies names its case on its last
line.
"""
import math
import os
import random
import sys

import numpy as np

import velkora_engine as ve


class HostileError(Exception):
    """Raised by a hostile object's own protocol method."""


# ---- numbers and strings ------------------------------------------------------

class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class FloatLike:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return float(self.value)


class Int(int):
    pass


class Float(float):
    pass


class Str(str):
    pass


class Raising:
    """Every numeric protocol raises."""

    def __index__(self):
        raise HostileError("__index__")

    def __float__(self):
        raise HostileError("__float__")

    def __len__(self):
        raise HostileError("__len__")


def named(name, base=object):
    """An object whose type carries another type's name."""
    cls = type("Impostor", (base,), {})
    cls.__name__ = cls.__qualname__ = name
    cls.__module__ = name.rpartition(".")[0] or "builtins"
    return cls(2) if base is int else cls()


# ---- sequences ------------------------------------------------------------------

def fresh_copy(item):
    """An equal item built anew, so the only reference is the one handed out."""
    if isinstance(item, ve.BitStreamTensor):
        return ve.BitStreamTensor.from_packed(item.data, item.length)
    if isinstance(item, bool):
        return item
    if isinstance(item, int):
        return Int(item)
    if isinstance(item, float):
        return Float(item)
    if isinstance(item, (list, tuple)):
        return OnDemand(item)
    return item


class OnDemand:
    """__len__ and __getitem__ only; each access builds a fresh item."""

    def __init__(self, items, length=None):
        self.items = list(items)
        self.length = length

    def __len__(self):
        if isinstance(self.length, BaseException):
            raise self.length
        return len(self.items) if self.length is None else self.length

    def __getitem__(self, i):
        return fresh_copy(self.items[i])


class IterList(list):
    """A list whose own __iter__ yields fresh copies."""

    def __iter__(self):
        for item in list.__iter__(self):
            yield fresh_copy(item)


class GetitemTuple(tuple):
    """A tuple whose own __getitem__ builds fresh copies."""

    def __getitem__(self, i):
        return fresh_copy(tuple.__getitem__(self, i))


class Mutator:
    """An item whose conversion empties the list that holds it."""

    def __init__(self, value, holder):
        self.value = value
        self.holder = holder

    def _empty(self):
        del self.holder[:]

    def __index__(self):
        self._empty()
        return int(self.value)

    def __float__(self):
        self._empty()
        return float(self.value)


def mutating_list(values):
    holder = list(values)
    if holder and isinstance(holder[0], (int, float)) and not isinstance(holder[0], bool):
        holder[0] = Mutator(holder[0], holder)
    elif holder and isinstance(holder[0], list):
        holder[0] = mutating_list(holder[0])
    return holder


def with_first(values, item):
    return [item] + list(values[1:]) if values else [item]


SEQUENCE_VARIANTS = {
    "tuple": ("equal", tuple),
    "on_demand": ("equal", OnDemand),
    "iter_subclass": ("equal", IterList),
    "getitem_tuple": ("equal", GetitemTuple),
    "len_0": ("lenient", lambda v: OnDemand(v, 0)),
    "len_2_40": ("lenient", lambda v: OnDemand(v, 2**40)),
    "len_maxsize": ("lenient", lambda v: OnDemand(v, sys.maxsize)),
    "len_raises": ("lenient", lambda v: OnDemand(v, HostileError("__len__"))),
    "item_raises": ("survive", lambda v: with_first(v, Raising())),
    "item_impostor": ("survive", lambda v: with_first(v, named("BitStreamTensor"))),
    "item_mutates": ("survive", mutating_list),
    "impostor_list": ("survive", lambda v: named("list")),
    "impostor_ndarray": ("survive", lambda v: named("numpy.ndarray", int)),
    "str": ("survive", lambda v: "0101"),
    "generator": ("survive", lambda v: (x for x in v)),
}

# Numeric sequences also go through NumPy's own sequence protocol.
NUMERIC_SEQUENCE_VARIANTS = {
    "ndarray": ("lenient", np.array),
    "ndarray_unaligned": ("lenient", lambda v: unaligned(np.array(v))),
    "ndarray_fortran": ("lenient", lambda v: np.asfortranarray(np.array(v))),
    "ndarray_swapped": ("lenient", lambda v: swapped(np.array(v))),
    "ndarray_readonly": ("lenient", lambda v: readonly(np.array(v))),
    "ndarray_stride0_huge": ("survive", lambda v: np.broadcast_to(np.array(v).ravel()[:1], (2**40,))),
    "ndarray_stride0_rows": ("survive", lambda v: np.broadcast_to(np.array(v).ravel()[:1], (2**28, 2**28))),
}


# ---- arrays -------------------------------------------------------------------

def unaligned(a):
    a = np.ascontiguousarray(a)
    buffer = bytearray(a.nbytes + 1)
    view = np.frombuffer(buffer, a.dtype, a.size, offset=1).reshape(a.shape)
    view[...] = a
    return view


def swapped(a):
    return a.astype(a.dtype.newbyteorder())


def readonly(a):
    a = a.copy()
    a.flags.writeable = False
    return a


def strided(a):
    wide = np.repeat(a, 2, axis=-1)
    return wide[..., ::2]


# Stride-0 views: one element, shapes NumPy still accepts.
HUGE_SHAPES = {1: (2**40,), 2: (2**28, 2**28)}


class ArraySubclass(np.ndarray):
    pass


ARRAY_VARIANTS = {
    "unaligned": ("equal", unaligned),
    "readonly": ("equal", readonly),
    "fortran": ("lenient", np.asfortranarray),
    "swapped": ("lenient", swapped),
    "strided": ("lenient", strided),
    "subclass": ("lenient", lambda a: a.view(ArraySubclass)),
    "zero_size": ("survive", lambda a: a[..., :0]),
    "stride0_huge": ("survive", lambda a: np.broadcast_to(a.ravel()[:1], HUGE_SHAPES[a.ndim])),
    "wrong_dtype": ("survive", lambda a: a.astype(np.float32)),
    "wrong_ndim": ("survive", lambda a: a.reshape((1,) + a.shape)),
    "as_list": ("lenient", lambda a: a.tolist()),
    "impostor_ndarray": ("survive", lambda a: named("numpy.ndarray", int)),
}

INT_VARIANTS = {
    "index_object": ("equal", Index),
    "int_subclass": ("equal", Int),
    "index_raises": ("survive", lambda v: Raising()),
    "float": ("survive", lambda v: float(v)),
    "negative": ("survive", lambda v: -1 - v),
    "two_to_64": ("survive", lambda v: 2**64 + v),
    "impostor_int": ("survive", lambda v: named("int")),
    "numpy_scalar": ("lenient", lambda v: np.int64(v)),
}

FLOAT_VARIANTS = {
    "float_object": ("equal", FloatLike),
    "float_subclass": ("equal", Float),
    "float_raises": ("survive", lambda v: Raising()),
    "nan": ("survive", lambda v: math.nan),
    "str": ("survive", lambda v: "1.0"),
    "impostor_float": ("survive", lambda v: named("float")),
    "numpy_scalar": ("equal", np.float64),
}

STR_VARIANTS = {
    "str_subclass": ("equal", Str),
    "bytes": ("survive", lambda v: v.encode()),
    "impostor_str": ("survive", lambda v: named("str")),
    "surrogate": ("survive", lambda v: v + "\udcff"),
}


def fresh_tensor(t):
    return ve.BitStreamTensor.from_packed(t.data, t.length)


INSTANCE_VARIANTS = {
    "tensor": {
        "fresh_copy": ("equal", fresh_tensor),
        "impostor": ("survive", lambda v: named("BitStreamTensor")),
        "other_class": ("survive", lambda v: ve.Lfsr16()),
    },
    "graph": {
        "reparsed": ("equal", lambda g: ve.ir_parse(ve.ir_print(g))),
        "impostor": ("survive", lambda v: named("ScGraph")),
        "builder": ("survive", lambda v: ve.ScGraphBuilder("g")),
    },
}

# Sizes that are valid but huge; run under an address-space cap.
HUGE_SIZES = [2**40, 2**62, 2**63 - 1, 2**64 - 1]

# AddressSanitizer's allocator aborts on a request it cannot meet instead of
# failing it, so the stride-0 views of huge shape (whole-size requests by
# design) are left to the unsanitized runs.
UNDER_ASAN = "asan" in os.environ.get("LD_PRELOAD", "")


def variants_of(kind):
    table = all_variants_of(kind)
    if UNDER_ASAN:
        table = {name: variant for name, variant in table.items() if "stride0" not in name}
    return table


def all_variants_of(kind):
    if kind in ("floats", "ints", "rows", "int_rows", "tensors", "pair"):
        table = dict(SEQUENCE_VARIANTS)
        if kind == "pair":  # a tuple exactly, read from its own storage
            table.update({k: ("lenient", make) for k, (_, make) in table.items() if k != "getitem_tuple"})
        if kind != "tensors":
            table.update(NUMERIC_SEQUENCE_VARIANTS)
        return table
    if kind.startswith("array"):
        return ARRAY_VARIANTS
    if kind in ("int", "size"):
        return INT_VARIANTS
    if kind == "float":
        return FLOAT_VARIANTS
    if kind == "str":
        return STR_VARIANTS
    if kind in INSTANCE_VARIANTS:
        return INSTANCE_VARIANTS[kind]
    raise KeyError(kind)


# ---- the catalogue ------------------------------------------------------------

def graph():
    b = ve.ScGraphBuilder("g")
    x = b.input("x", "rate")
    b.output("y", b.encode(x, 64, 1))
    return b.build()


def tensor(seed, dimension=256):
    return ve.BitStreamTensor(dimension, seed)


def surrogate_after_forward():
    s = ve.SurrogateLif()
    s.forward(200, 300, 400)
    return s


def differentiable_after_forward():
    layer = ve.DifferentiableDenseLayer(3, 2, 128, 5)
    layer.forward([0.2, 0.5, 0.9], 3)
    return layer


def rows(n, m, scale=0.1):
    return [[scale * (1 + i + n * j) for j in range(m)] for i in range(n)]


def u64(values):
    return np.array(values, dtype=np.uint64)


WORDS = [0x0123456789ABCDEF, 0xFEDCBA9876543210, 5, 2**64 - 1]
LIF = [("data_width", "int", 16), ("fraction", "int", 8), ("v_rest", "int", 0),
       ("v_reset", "int", 0), ("v_threshold", "int", 256), ("refractory_period", "int", 2)]


class Entry:
    """One callable: where it lives and one valid call (parameters in order)."""

    def __init__(self, name, params, receiver=None, call=None, once=False, capped=True):
        self.name = name
        self.once = once              # process-wide effect: only the first call can succeed
        self.capped = capped          # huge sizes can run under an address-space cap
        self.params = params          # [(name, kind, value or factory)]
        self.receiver = receiver      # factory of a fresh receiver, or None
        self.call = call              # call(receiver, *args); default from the name

    def invoke(self, receiver, args):
        if self.call is not None:
            return self.call(receiver, *args)
        owner, _, attr = self.name.rpartition(".")
        if receiver is not None:
            return getattr(receiver, attr)(*args)
        target = getattr(ve, owner) if owner else ve
        return getattr(target, attr)(*args)

    def values(self):
        return [v() if callable(v) else v for _, _, v in self.params]


def method(cls_factory, name, params=(), call=None):
    return Entry(name, list(params), receiver=cls_factory, call=call)


def ctor(cls, params):
    return Entry(cls.__name__, list(params), call=lambda _, *a: cls(*a))


def getter(cls_factory, name, get):
    return Entry(name, [], receiver=cls_factory, call=lambda r: get(r))


GRAPH_ROWS = [[0.0, 1.0, 0.0], [1.0, 0.0, 1.0], [0.0, 1.0, 0.0]]
COUPLING = [[0.0, 1.0, 1.0], [1.0, 0.0, 1.0], [1.0, 1.0, 0.0]]
TKRV = [("w_flat", "floats", [0.1] * 9), ("sigma_g", "float", 0.1),
        ("h_flat", "floats", [0.2] * 9), ("dwqz_weight", "float", 0.5)]


def solver():
    return ve.KuramotoSolver([0.1, 0.2, 0.3], COUPLING, [0.0, 1.0, 2.0], 0.1)


def dense():
    return ve.DenseLayer(3, 2, 128, 9)


def builder():
    b = ve.ScGraphBuilder("g")
    for name in ("a", "b", "c", "d"):
        b.input(name, "rate")
    return b


CATALOGUE = [
    Entry("simd_tier", []),
    # Tens of thousands of threads under an address-space cap: a new thread whose
    # stack fits can still find no memory for the C library's thread-local
    # data, and the C library then ends the process. Not run capped.
    Entry("set_num_threads", [("n", "size", 2)], once=True, capped=False),
    Entry("pack_bitstream", [("bits", "ints", [1, 0, 1, 1, 0, 1] * 11)]),
    Entry("unpack_bitstream", [("packed", "int_rows", [[3, 1]]), ("original_length", "size", 0),
                               ("original_shape", "pair", (1, 70))]),
    Entry("unpack_bitstream", [("packed", "ints", [5, 3]), ("original_length", "size", 70)]),
    Entry("popcount", [("packed", "ints", WORDS)]),
    Entry("pack_bitstream_numpy", [("bits", "array_u8", lambda: np.array([1, 0, 1] * 30, np.uint8))]),
    Entry("popcount_numpy", [("packed", "array_u64", lambda: u64(WORDS))]),
    Entry("unpack_bitstream_numpy", [("packed", "array_u64", lambda: u64(WORDS)),
                                     ("original_length", "size", 200)]),
    Entry("batch_lif_run", [("n_steps", "size", 20), ("leak_k", "int", 200), ("gain_k", "int", 300),
                            ("i_t", "int", 400), ("noise_in", "int", 3)] + LIF),
    Entry("batch_lif_run_multi", [("n_neurons", "size", 3), ("n_steps", "size", 10),
                                  ("leak_k", "int", 200), ("gain_k", "int", 300),
                                  ("currents", "array_i16",
                                   lambda: np.array([100, 300, 500], np.int16))] + LIF),
    Entry("batch_lif_run_varying", [("leak_k", "int", 200), ("gain_k", "int", 300),
                                    ("currents", "array_i16",
                                     lambda: np.array([100, 300, 500, 20], np.int16)),
                                    ("noises", "array_i16",
                                     lambda: np.array([1, 2, 3, 4], np.int16))] + LIF),
    Entry("batch_encode", [("probs", "array_f64", lambda: np.array([0.1, 0.5, 0.9])),
                           ("length", "size", 200), ("seed", "int", 3)]),
    Entry("batch_encode_numpy", [("probs", "array_f64", lambda: np.array([0.1, 0.5, 0.9])),
                                 ("length", "size", 200), ("seed", "int", 3)]),
    Entry("ir_verify", [("graph", "graph", graph)]),
    Entry("ir_print", [("graph", "graph", graph)]),
    Entry("ir_emit_sv", [("graph", "graph", graph)]),
    Entry("ir_parse", [("text", "str", lambda: ve.ir_print(graph()))]),

    ctor(ve.Lfsr16, [("seed", "int", 7)]),
    method(ve.Lfsr16, "Lfsr16.step"),
    method(ve.Lfsr16, "Lfsr16.reset", [("seed", "int", 9)]),
    getter(ve.Lfsr16, "Lfsr16.reg", lambda r: r.reg),
    getter(ve.Lfsr16, "Lfsr16.width", lambda r: r.width),
    ctor(ve.BitstreamEncoder, [("data_width", "int", 12), ("seed", "int", 7)]),
    method(ve.BitstreamEncoder, "BitstreamEncoder.step", [("x_value", "int", 30000)]),
    method(ve.BitstreamEncoder, "BitstreamEncoder.reset", [("seed", "int", 9)]),
    getter(ve.BitstreamEncoder, "BitstreamEncoder.data_width", lambda r: r.data_width),
    ctor(ve.FixedPointLif, LIF),
    method(ve.FixedPointLif, "FixedPointLif.step", [("leak_k", "int", 200), ("gain_k", "int", 300),
                                                   ("i_t", "int", 400), ("noise_in", "int", 3)]),
    method(ve.FixedPointLif, "FixedPointLif.reset"),
    method(ve.FixedPointLif, "FixedPointLif.reset_state"),
    method(ve.FixedPointLif, "FixedPointLif.get_state"),

    ctor(ve.DenseLayer, [("n_inputs", "size", 3), ("n_neurons", "size", 2), ("length", "size", 128),
                         ("seed", "int", 9)]),
    method(dense, "DenseLayer.get_weights"),
    method(dense, "DenseLayer.set_weights", [("weights", "rows", rows(2, 3))]),
    method(dense, "DenseLayer.refresh_packed_weights"),
    method(dense, "DenseLayer.forward", [("input_values", "floats", [0.2, 0.5, 0.9]), ("seed", "int", 3)]),
    method(dense, "DenseLayer.forward_fast", [("input_values", "floats", [0.2, 0.5, 0.9]),
                                              ("seed", "int", 3)]),
    method(dense, "DenseLayer.forward_numpy", [("input_values", "array_f64",
                                                lambda: np.array([0.2, 0.5, 0.9])), ("seed", "int", 3)]),
    method(dense, "DenseLayer.forward_batch_numpy", [("inputs", "array_f64",
                                                      lambda: np.array(rows(2, 3))), ("seed", "int", 3)]),
    method(dense, "DenseLayer.forward_prepacked", [("packed_inputs", "int_rows",
                                                    [[WORDS[0], 1], [WORDS[1], 2], [WORDS[2], 3]])]),
    method(dense, "DenseLayer.forward_prepacked", [("packed_inputs", "array_u64",
                                                    lambda: u64([WORDS[:2], WORDS[1:3], WORDS[2:]]))]),
    method(dense, "DenseLayer.forward_prepacked_numpy", [("packed_inputs", "array_u64",
                                                          lambda: u64([WORDS[:2], WORDS[1:3], WORDS[2:]]))]),

    ctor(ve.SurrogateLif, LIF + [("surrogate", "str", "sigmoid"), ("k", "float", 2.5)]),
    method(ve.SurrogateLif, "SurrogateLif.forward", [("leak_k", "int", 200), ("gain_k", "int", 300),
                                                     ("i_t", "int", 400), ("noise_in", "int", 3)]),
    method(surrogate_after_forward, "SurrogateLif.backward", [("grad_output", "float", 0.75)]),
    method(surrogate_after_forward, "SurrogateLif.trace_len"),
    method(surrogate_after_forward, "SurrogateLif.clear_trace"),
    method(surrogate_after_forward, "SurrogateLif.reset"),

    ctor(ve.DifferentiableDenseLayer, [("n_inputs", "size", 3), ("n_neurons", "size", 2),
                                       ("length", "size", 128), ("seed", "int", 5),
                                       ("surrogate", "str", "sigmoid"), ("k", "float", 2.5)]),
    method(lambda: ve.DifferentiableDenseLayer(3, 2, 128, 5), "DifferentiableDenseLayer.forward",
           [("input_values", "floats", [0.2, 0.5, 0.9]), ("seed", "int", 3)]),
    method(differentiable_after_forward, "DifferentiableDenseLayer.backward",
           [("grad_output", "floats", [0.5, -0.25])]),
    method(differentiable_after_forward, "DifferentiableDenseLayer.update_weights",
           [("weight_grads", "rows", rows(2, 3)), ("lr", "float", 0.5)]),
    method(differentiable_after_forward, "DifferentiableDenseLayer.clear_cache"),
    method(differentiable_after_forward, "DifferentiableDenseLayer.get_weights"),

    ctor(ve.StochasticAttention, [("dim_k", "size", 2)]),
    method(lambda: ve.StochasticAttention(2), "StochasticAttention.forward",
           [("q", "rows", rows(2, 2)), ("k", "rows", rows(2, 2, 0.2)), ("v", "rows", rows(2, 2, 0.3))]),
    method(lambda: ve.StochasticAttention(2), "StochasticAttention.forward_sc",
           [("q", "rows", rows(2, 2)), ("k", "rows", rows(2, 2, 0.2)), ("v", "rows", rows(2, 2, 0.3)),
            ("length", "size", 128), ("seed", "int", 3)]),
    method(lambda: ve.StochasticAttention(4), "StochasticAttention.forward_multihead",
           [("q", "rows", rows(2, 4)), ("k", "rows", rows(2, 4, 0.2)), ("v", "rows", rows(2, 4, 0.3)),
            ("n_heads", "size", 2)]),

    ctor(ve.StochasticGraphLayer, [("adj_matrix", "rows", GRAPH_ROWS), ("n_features", "size", 2),
                                   ("seed", "int", 4)]),
    method(lambda: ve.StochasticGraphLayer(GRAPH_ROWS, 2, 4), "StochasticGraphLayer.forward",
           [("node_features", "rows", rows(3, 2))]),
    method(lambda: ve.StochasticGraphLayer(GRAPH_ROWS, 2, 4), "StochasticGraphLayer.forward_sc",
           [("node_features", "rows", rows(3, 2)), ("length", "size", 128), ("seed", "int", 3)]),
    method(lambda: ve.StochasticGraphLayer(GRAPH_ROWS, 2, 4), "StochasticGraphLayer.get_weights"),
    method(lambda: ve.StochasticGraphLayer(GRAPH_ROWS, 2, 4), "StochasticGraphLayer.set_weights",
           [("weights", "floats", [0.1, 0.2, 0.3, 0.4])]),

    ctor(ve.KuramotoSolver, [("omega", "floats", [0.1, 0.2, 0.3]), ("coupling", "rows", COUPLING),
                             ("phases", "floats", [0.0, 1.0, 2.0]), ("noise_amp", "float", 0.1)]),
    method(solver, "KuramotoSolver.step", [("dt", "float", 0.01), ("seed", "int", 3)]),
    method(solver, "KuramotoSolver.run", [("n_steps", "int", 5), ("dt", "float", 0.01), ("seed", "int", 3)]),
    method(solver, "KuramotoSolver.step_tkrv", [("dt", "float", 0.01), ("seed", "int", 3)] + TKRV),
    method(solver, "KuramotoSolver.run_tkrv", [("n_steps", "int", 5), ("dt", "float", 0.01),
                                               ("seed", "int", 3)] + TKRV),
    method(solver, "KuramotoSolver.order_parameter"),
    method(solver, "KuramotoSolver.get_phases"),
    method(solver, "KuramotoSolver.set_phases", [("phases", "floats", [0.5, 1.5, 2.5])]),
    method(solver, "KuramotoSolver.set_coupling", [("coupling", "rows", rows(3, 3))]),
    method(solver, "KuramotoSolver.set_field_pressure", [("f", "float", 0.75)]),

    ctor(ve.KVRMMetrics, []),
    Entry("KVRMMetrics.global_coherence", [("weights", "floats", [0.1 * i for i in range(7)]),
                                           ("metrics", "floats", [0.05 * i for i in range(7)])]),
    Entry("KVRMMetrics.consciousness_index", [("phases_l4", "floats", [0.1, 0.2, 0.4]),
                                              ("glyph_l7", "floats", [0.5, 0.1, 0.2, 0.3, 0.4, 0.6])]),

    ctor(ve.BitStreamTensor, [("dimension", "size", 256), ("seed", "int", 3)]),
    method(lambda: tensor(1), "BitStreamTensor.xor", [("other", "tensor", lambda: tensor(2))]),
    method(lambda: tensor(1), "BitStreamTensor.xor_inplace", [("other", "tensor", lambda: tensor(2))]),
    Entry("BitStreamTensor.bundle", [("vectors", "tensors", lambda: [tensor(s) for s in (1, 2, 3)])]),
    method(lambda: tensor(1), "BitStreamTensor.rotate_right", [("shift", "int", 5)]),
    method(lambda: tensor(1), "BitStreamTensor.hamming_distance", [("other", "tensor", lambda: tensor(2))]),
    method(lambda: tensor(1), "BitStreamTensor.popcount"),
    Entry("BitStreamTensor.from_packed", [("data", "ints", WORDS), ("length", "size", 256)]),
    getter(lambda: tensor(1), "BitStreamTensor.data", lambda r: r.data),
    getter(lambda: tensor(1), "BitStreamTensor.length", lambda r: r.length),
    getter(lambda: tensor(1), "BitStreamTensor.__len__", len),
    getter(lambda: tensor(1), "BitStreamTensor.__repr__", repr),

    getter(graph, "ScGraph.len", lambda r: r.len()),
    getter(graph, "ScGraph.is_empty", lambda r: r.is_empty()),
    getter(graph, "ScGraph.num_inputs", lambda r: r.num_inputs()),
    getter(graph, "ScGraph.num_outputs", lambda r: r.num_outputs()),
    getter(graph, "ScGraph.name", lambda r: r.name),

    ctor(ve.ScGraphBuilder, [("name", "str", "g")]),
    method(builder, "ScGraphBuilder.input", [("name", "str", "e"), ("ty", "str", "rate")]),
    method(builder, "ScGraphBuilder.output", [("name", "str", "y"), ("source_id", "int", 1)]),
    method(builder, "ScGraphBuilder.constant_f64", [("value", "float", 0.5), ("ty", "str", "rate")]),
    method(builder, "ScGraphBuilder.constant_i64", [("value", "int", 3), ("ty", "str", "u64")]),
    method(builder, "ScGraphBuilder.encode", [("prob_id", "int", 0), ("length", "size", 64),
                                              ("seed", "int", 7)]),
    method(builder, "ScGraphBuilder.bitwise_and", [("lhs_id", "int", 0), ("rhs_id", "int", 1)]),
    method(builder, "ScGraphBuilder.popcount", [("input_id", "int", 0)]),
    method(builder, "ScGraphBuilder.lif_step", [("current_id", "int", 0), ("leak_id", "int", 1),
                                                ("gain_id", "int", 2), ("noise_id", "int", 3)] + LIF),
    method(builder, "ScGraphBuilder.dense_forward",
           [("inputs_id", "int", 0), ("weights_id", "int", 1), ("leak_id", "int", 2),
            ("gain_id", "int", 3), ("n_inputs", "size", 3), ("n_neurons", "size", 7),
            ("data_width", "int", 16), ("stream_length", "size", 1024), ("seed_base", "int", 44257),
            ("y_min", "int", 0), ("y_max", "int", 65535)]),
    method(builder, "ScGraphBuilder.scale", [("input_id", "int", 0), ("factor", "float", 0.5)]),
    method(builder, "ScGraphBuilder.offset", [("input_id", "int", 0), ("offset_val", "float", 0.5)]),
    method(builder, "ScGraphBuilder.div_const", [("input_id", "int", 0), ("divisor", "float", 2.0)]),
    method(builder, "ScGraphBuilder.build"),
]


# ---- outcomes -----------------------------------------------------------------

STATE = {
    ve.Lfsr16: lambda o: o.reg,
    ve.BitstreamEncoder: lambda o: o.reg,
    ve.FixedPointLif: lambda o: o.get_state(),
    ve.DenseLayer: lambda o: o.get_weights(),
    ve.SurrogateLif: lambda o: o.trace_len(),
    ve.DifferentiableDenseLayer: lambda o: o.get_weights(),
    ve.StochasticGraphLayer: lambda o: o.get_weights(),
    ve.KuramotoSolver: lambda o: o.get_phases(),
    ve.BitStreamTensor: lambda o: (o.data, o.length),
    ve.ScGraph: ve.ir_print,
    ve.ScGraphBuilder: lambda o: ve.ir_print(o.build()),
}


def snapshot(value):
    """A comparable picture of a result (NaN equals NaN)."""
    if isinstance(value, np.ndarray):
        return ("ndarray", value.dtype.str, value.shape, snapshot(value.tolist()))
    if isinstance(value, (list, tuple)):
        return (type(value).__name__, [snapshot(v) for v in value])
    if isinstance(value, dict):
        return {k: snapshot(v) for k, v in value.items()}
    if isinstance(value, float) and math.isnan(value):
        return "nan"
    for cls, state in STATE.items():
        if type(value) is cls:
            return (cls.__name__, snapshot(state(value)))
    if type(value).__module__.startswith("velkora_engine"):
        return type(value).__name__
    return value


BORROW_TEXTS = ("Already borrowed", "Already mutably borrowed")
# The internal failures the module documents; a C++ library's own text (such
# as "vector::reserve") means a size reached the library unchecked.
INTERNAL_TEXTS = ("capacity overflow", "index out of bounds", "out of range for slice",
                  "assertion `left == right` failed", "chunk size", "Python API call failed",
                  "Cannot bundle zero vectors.", "backward() called without forward()")


def allowed(exc, variant_names):
    if isinstance(exc, (TypeError, OverflowError, ValueError, MemoryError, HostileError)):
        return True
    if type(exc).__name__ == "InternalFailure" and not isinstance(exc, Exception):
        return any(text in str(exc) for text in INTERNAL_TEXTS)
    if isinstance(exc, RuntimeError) and str(exc) in BORROW_TEXTS:
        return True
    # A list emptied while it is read ends short, as any reader of it would.
    return isinstance(exc, IndexError) and "item_mutates" in variant_names


def outcome(entry, args, compare=True):
    receiver = entry.receiver() if entry.receiver is not None else None
    try:
        result = entry.invoke(receiver, args)
    except BaseException as exc:  # noqa: B036 - the internal failure is a BaseException
        if isinstance(exc, (KeyboardInterrupt, SystemExit)):
            raise
        return ("raised", exc)
    if not compare:
        return ("returned", None)
    state = snapshot(receiver) if receiver is not None else None
    return ("returned", (snapshot(result), state))


def same(a, b):
    if a[0] == "raised" and b[0] == "raised":
        return type(a[1]) is type(b[1])
    return a[0] == b[0] == "returned" and a[1] == b[1]


STRICTNESS = {"equal": 0, "lenient": 1, "survive": 2}


def judge(expected, got, strictness, variant_names):
    if same(expected, got):
        return None
    if got[0] == "raised":
        if strictness == "equal":
            return f"raised {type(got[1]).__name__}: {got[1]} where the plain value gave {expected}"
        if not allowed(got[1], variant_names):
            return f"raised a disallowed {type(got[1]).__name__}: {got[1]}"
        return None
    if strictness == "survive":
        return None
    return f"returned {got[1]} where the plain value gave {expected}"


# ---- cases --------------------------------------------------------------------

def single_cases(entry):
    """Every parameter with every variant of its kind, one at a time."""
    for i, (name, kind, _) in enumerate(entry.params):
        for vname, (strictness, make) in variants_of(kind).items():
            yield f"{name}={vname}", {i: (vname, strictness, make)}


def random_cases(entry, rng, count):
    """Several parameters made hostile at once."""
    if not entry.params:
        return
    for n in range(count):
        chosen = rng.sample(range(len(entry.params)), rng.randint(1, len(entry.params)))
        spec = {}
        for i in chosen:
            table = variants_of(entry.params[i][1])
            vname = rng.choice(sorted(table))
            spec[i] = (vname, *table[vname])
        label = ",".join(f"{entry.params[i][0]}={spec[i][0]}" for i in sorted(spec))
        yield f"random{n}:{label}", spec


def run_case(entry, label, spec):
    print("CASE", entry.name, label, flush=True)
    expected = outcome(entry, entry.values())
    values = entry.values()
    for i, (_, _, make) in spec.items():
        values[i] = make(values[i])
    strictness = max((s for _, s, _ in spec.values()), key=STRICTNESS.get)
    if entry.once:
        strictness = "survive"
    names = [v for v, _, _ in spec.values()]
    problem = judge(expected, outcome(entry, values), strictness, names)
    if problem is not None:
        print("FAULT", entry.name, label, problem, flush=True)
    return problem is None


def unbuilt(cls):
    """An instance of `cls` whose record was never built. The class keeps the
    replaced __new__ (putting the original back does not restore its slot), so
    this runs after every other case of the batch."""
    cls.__new__ = staticmethod(lambda c, *a, **k: object.__new__(c))
    return cls()


def unbuilt_targets(entry):
    """The receiver and each instance argument, each to be replaced by an
    instance that a replaced __new__ made; all built before any class changes."""
    targets = []  # (entry, label, parameter index or None for the receiver, receiver, values)
    if entry.receiver is not None:
        targets.append((entry, "self=unbuilt", None, entry.receiver(), entry.values()))
    for i, (name, kind, _) in enumerate(entry.params):
        if kind in INSTANCE_VARIANTS or kind == "tensors":
            receiver = entry.receiver() if entry.receiver is not None else None
            targets.append((entry, f"{name}=unbuilt", i, receiver, entry.values()))
    return targets


def run_unbuilt_cases(targets):
    """Receivers and instance arguments without a record are refused."""
    ok = True
    for entry, label, index, receiver, values in targets:
        print("CASE", entry.name, label, flush=True)
        if index is None:
            receiver = unbuilt(type(receiver))
        elif entry.params[index][1] == "tensors":
            values[index] = values[index][:-1] + [unbuilt(type(values[index][-1]))]
        else:
            values[index] = unbuilt(type(values[index]))
        try:
            entry.invoke(receiver, values)
        except TypeError as exc:
            if "was not initialised by its constructor" in str(exc):
                continue
            problem = f"TypeError without the unbuilt text: {exc}"
        except BaseException as exc:  # noqa: B036
            problem = f"raised {type(exc).__name__}: {exc}"
        else:
            problem = "accepted"
        print("FAULT", entry.name, label, problem, flush=True)
        ok = False
    return ok


def cap_address_space(limit):
    """Bounds what a case can take; AddressSanitizer needs its own huge reservation."""
    import resource
    if not UNDER_ASAN:
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def owners():
    """The catalogue grouped by class (module functions as one group): one
    child process per group keeps the start-up cost down."""
    groups = {}
    for i, entry in enumerate(CATALOGUE):
        owner = entry.name.partition(".")[0]
        groups.setdefault(owner if hasattr(ve, owner) and isinstance(getattr(ve, owner), type)
                          else "functions", []).append(i)
    return groups


def run_batch(indices, seed, examples, address_space):
    cap_address_space(address_space)
    ok = True
    for index in indices:
        entry = CATALOGUE[index]
        rng = random.Random(f"{seed}:{entry.name}:{index}")
        for label, spec in list(single_cases(entry)) + list(random_cases(entry, rng, examples)):
            ok &= run_case(entry, label, spec)
    # Last: replacing a class's __new__ cannot be undone.
    ok &= run_unbuilt_cases([t for index in indices for t in unbuilt_targets(CATALOGUE[index])])
    print("DONE", flush=True)
    sys.exit(0 if ok else 1)


# ---- huge valid sizes -----------------------------------------------------------

def huge_cases(entry):
    if not entry.capped:
        return
    for i, (name, kind, _) in enumerate(entry.params):
        if kind == "size":
            for size in HUGE_SIZES:
                yield f"{name}={size}", i, size


def run_huge_batch(indices, address_space):
    cap_address_space(address_space)
    ok = True
    for entry, (label, i, size) in ((CATALOGUE[k], c) for k in indices for c in huge_cases(CATALOGUE[k])):
        print("CASE", entry.name, label, flush=True)
        values = entry.values()
        values[i] = size
        got = outcome(entry, values, compare=False)
        if got[0] == "raised" and not allowed(got[1], ()):
            print("FAULT", entry.name, label, f"raised {type(got[1]).__name__}: {got[1]}", flush=True)
            ok = False
    print("DONE", flush=True)
    sys.exit(0 if ok else 1)
