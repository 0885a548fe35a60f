"""The binding layer's contract, seen through the simplest callables."""

import pytest

import velkora_engine as ve
from leak_check import allocated_growth, swallow


def error_of(call):
    with pytest.raises(BaseException) as info:
        call()
    return type(info.value), str(info.value)


@pytest.mark.parametrize("call, text", [
    (lambda: ve.Lfsr16(1, 2),
     "Lfsr16.__new__() takes from 0 to 1 positional arguments but 2 were given"),
    (lambda: ve.BitstreamEncoder(1, 2, 3),
     "BitstreamEncoder.__new__() takes from 0 to 2 positional arguments but 3 were given"),
    (lambda: ve.Lfsr16(bogus=1), "Lfsr16.__new__() got an unexpected keyword argument 'bogus'"),
    (lambda: ve.Lfsr16(5, seed=5), "Lfsr16.__new__() got multiple values for argument 'seed'"),
    (lambda: ve.BitstreamEncoder().step(),
     "BitstreamEncoder.step() missing 1 required positional argument: 'x_value'"),
    (lambda: ve.BitstreamEncoder().step(1, 2),
     "BitstreamEncoder.step() takes 1 positional arguments but 2 were given"),
    (lambda: ve.BitstreamEncoder().step(x=1),
     "BitstreamEncoder.step() got an unexpected keyword argument 'x'"),
    (lambda: ve.set_num_threads(), "set_num_threads() missing 1 required positional argument: 'n'"),
    (lambda: ve.set_num_threads(0, 1), "set_num_threads() takes 1 positional arguments but 2 were given"),
    (lambda: ve.Lfsr16().reset(1, seed=2), "Lfsr16.reset() got multiple values for argument 'seed'"),
])
def test_binding_errors(call, text):
    assert error_of(call) == (TypeError, text)


def test_keyword_and_positional_forms_agree():
    a = ve.BitstreamEncoder(8, 99)
    b = ve.BitstreamEncoder(seed=99, data_width=8)
    assert [a.step(30000) for _ in range(20)] == [b.step(x_value=30000) for _ in range(20)]


def test_no_argument_method_refuses_arguments():
    with pytest.raises(TypeError):
        ve.Lfsr16().step(1)


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class RaisingIndex:
    def __index__(self):
        raise KeyError("nope")


def test_index_protocol_and_its_failures():
    assert ve.Lfsr16(Index(7)).reg == 7
    assert ve.Lfsr16(True).reg == 1
    assert error_of(lambda: ve.Lfsr16(RaisingIndex())) == (KeyError, "'nope'")
    assert error_of(lambda: ve.Lfsr16(Index(1 << 80)))[0] is OverflowError


def test_type_error_is_wrapped_with_the_argument_name_and_keeps_its_cause():
    with pytest.raises(TypeError) as info:
        ve.set_num_threads("4")
    assert str(info.value) == "argument 'n': 'str' object cannot be interpreted as an integer"
    assert isinstance(info.value.__cause__, TypeError)


@pytest.mark.parametrize("n, exc, text", [
    (-1, OverflowError, "can't convert negative int to unsigned"),
    (2**64, OverflowError, "int too big to convert"),
    (2.0, TypeError, "argument 'n': 'float' object cannot be interpreted as an integer"),
])
def test_unsigned_64_bit_conversion(n, exc, text):
    assert error_of(lambda: ve.set_num_threads(n)) == (exc, text)


def test_exclusive_borrow_refuses_reentry():
    enc = ve.BitstreamEncoder()

    class Reenter:
        def __index__(self):
            enc.step(1)
            return 1

    assert error_of(lambda: enc.step(Reenter())) == (RuntimeError, "Already borrowed")
    assert enc.reg == 44257  # the outer call failed before stepping


def test_shared_borrow_refuses_reading_during_a_modifying_call():
    lfsr = ve.Lfsr16()

    class Peek:
        def __index__(self):
            return lfsr.reg

    assert error_of(lambda: lfsr.reset(Peek())) == (RuntimeError, "Already mutably borrowed")
    assert lfsr.reg == 44257
    lfsr.reset(5)  # the borrow was released
    assert lfsr.reg == 5


@pytest.mark.parametrize("call", [
    swallow(ve.Lfsr16, 0),
    swallow(ve.Lfsr16, "x"),
    swallow(ve.Lfsr16, 1, 2, 3),
    swallow(ve.Lfsr16, bogus=1),
    swallow(ve.BitstreamEncoder().step, Index(1 << 70)),
    swallow(ve.BitstreamEncoder().step, RaisingIndex()),
    swallow(ve.pack_bitstream, [[1, 2], 3]),
    swallow(ve.pack_bitstream, [[1, 2], [3, 4]]),
    swallow(ve.unpack_bitstream, [5], 65),
    swallow(ve.unpack_bitstream, [[5], [3]], 5, (2, 3)),
    swallow(ve.unpack_bitstream, [5], 3, (2, "x")),
    swallow(ve.popcount, [1, 2, -3]),
], ids=range(12))
def test_no_leaks_on_success_and_error_paths(call):
    assert allocated_growth(call) < 100
