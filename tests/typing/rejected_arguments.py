"""Calls the module refuses, which the stubs must refuse as well: an array of
another dtype where an exact dtype is read, a NumPy float where an integer is
read, a str where a number goes. Each call carries the error mypy must report
(checked with --warn-unused-ignores, so a call the stubs let through fails the
check), and running the file checks that each raises TypeError (ValueError
from the calls that try a 2-D and a 1-D reading)."""
from collections.abc import Callable

import numpy as np

import velkora_engine as ve


def refused(call: Callable[[], object], error: type[Exception] = TypeError) -> None:
    try:
        call()
    except error:
        return
    raise AssertionError("the call was accepted")


f32 = np.zeros(4, np.float32)
f32_rows = np.zeros((2, 4), np.float32)
i64 = np.zeros(4, np.int64)
i64_rows = np.zeros((3, 4), np.int64)
u32 = np.zeros(4, np.uint32)
bools = np.zeros(4, np.bool_)
int8_bits = np.zeros(4, np.int8)
i32 = np.zeros(4, np.int32)
layer = ve.DenseLayer(3, 2)
solver = ve.KuramotoSolver([1.0], [[0.0]], [0.0])
builder = ve.ScGraphBuilder("g")

# Exact dtypes.
refused(lambda: ve.pack_bitstream_numpy(int8_bits))  # type: ignore[arg-type]
refused(lambda: ve.popcount_numpy(u32))  # type: ignore[arg-type]
refused(lambda: ve.popcount_numpy(i64))  # type: ignore[arg-type]
refused(lambda: ve.unpack_bitstream_numpy(i64, 3))  # type: ignore[arg-type]
refused(lambda: ve.batch_encode(f32))  # type: ignore[arg-type]
refused(lambda: ve.batch_encode_numpy(i64))  # type: ignore[arg-type]
refused(lambda: ve.batch_lif_run_multi(4, 2, 1, 1, i32))  # type: ignore[arg-type]
refused(lambda: ve.batch_lif_run_varying(1, 1, i64))  # type: ignore[arg-type]
refused(lambda: layer.forward_numpy(f32))  # type: ignore[arg-type]
refused(lambda: layer.forward_batch_numpy(f32_rows))  # type: ignore[arg-type]
refused(lambda: layer.forward_prepacked_numpy(i64_rows))  # type: ignore[arg-type]
# Where integers are read, a bool array is refused as well.
refused(lambda: ve.BitStreamTensor.from_packed(bools, 4))  # type: ignore[arg-type]

# A NumPy float or bool where an integer is read.
refused(lambda: ve.DenseLayer(np.float64(3), 2))  # type: ignore[arg-type]
refused(lambda: ve.set_num_threads(np.float32(2)))  # type: ignore[arg-type]
refused(lambda: ve.FixedPointLif().step(np.float32(1), 1, 1))  # type: ignore[arg-type]
refused(lambda: ve.popcount([np.float64(1)]), ValueError)  # type: ignore[arg-type]
# NumPy's bool has no __index__ (Python's bool, an int, is taken).
refused(lambda: ve.Lfsr16(np.True_))  # type: ignore[arg-type]

# A str where a number goes, alone or as an item.
refused(lambda: ve.BitStreamTensor("100"))  # type: ignore[arg-type]
refused(lambda: ve.Lfsr16().reset("1"))  # type: ignore[arg-type]
refused(lambda: solver.step("0.1"))  # type: ignore[arg-type]
refused(lambda: builder.scale(0, "2"))  # type: ignore[arg-type]
refused(lambda: layer.forward(["0.5", 0.5, 0.5]))  # type: ignore[list-item]
refused(lambda: ve.popcount("101"), ValueError)  # type: ignore[arg-type]

# A number where a str goes.
refused(lambda: ve.SurrogateLif(surrogate=1))  # type: ignore[arg-type]
refused(lambda: ve.ir_parse(b"graph"))  # type: ignore[arg-type]
