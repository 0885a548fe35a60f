"""Every NumPy-array parameter: a wrong object names the array it wants in
NumPy's terms, and an array built from exactly those terms is accepted."""
import re

import numpy as np
import pytest

import velkora_engine as ve

LAYER = ve.DenseLayer(3, 2, length=64)
I16 = np.ones(2, np.int16)
TARGET = re.compile(r"argument '(\w+)': '(\w+)' object cannot be converted to "
                    r"'ndarray\[(\w+), ndim=(\d)\]'")

# (call of one array, parameter name, a shape the call accepts)
ARRAY_PARAMETERS = [
    (ve.pack_bitstream_numpy, "bits", (3,)),
    (ve.popcount_numpy, "packed", (3,)),
    (lambda a: ve.unpack_bitstream_numpy(a, 3), "packed", (1,)),
    (ve.batch_encode, "probs", (2,)),
    (ve.batch_encode_numpy, "probs", (2,)),
    (lambda a: ve.batch_lif_run_multi(2, 3, 0, 256, a), "currents", (2,)),
    (lambda a: ve.batch_lif_run_varying(0, 256, a), "currents", (2,)),
    (lambda a: ve.batch_lif_run_varying(0, 256, I16, a), "noises", (2,)),
    (LAYER.forward_numpy, "input_values", (3,)),
    (LAYER.forward_batch_numpy, "inputs", (2, 3)),
    (LAYER.forward_prepacked_numpy, "packed_inputs", (3, 1)),
]


@pytest.mark.parametrize("call, name, shape", ARRAY_PARAMETERS)
def test_wrong_object_names_an_array_the_call_accepts(call, name, shape):
    expected = {"probs": "float64", "input_values": "float64", "inputs": "float64",
                "bits": "uint8", "packed": "uint64", "packed_inputs": "uint64",
                "currents": "int16", "noises": "int16"}[name]
    # Another dtype, another number of dimensions, not an array.
    wrong = [np.zeros(shape, np.float32), np.zeros(shape, np.int8), np.zeros(shape, bool),
             np.zeros(shape + (1,), expected), [0] * shape[0]]
    for bad in wrong:
        with pytest.raises(TypeError) as info:
            call(bad)
        match = TARGET.fullmatch(str(info.value))
        assert match, str(info.value)
        assert match[1] == name and match[2] == type(bad).__name__
        dtype, ndim = match[3], int(match[4])
        assert (dtype, ndim) == (expected, len(shape))
    # The terms of the text make an array the call takes.
    call(np.zeros(shape, np.dtype(dtype)))
