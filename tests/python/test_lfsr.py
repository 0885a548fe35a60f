import pytest

import velkora_engine as ve

DEFAULT_SEQUENCE = [22979, 45959, 26383, 52766, 39996, 14457]


def test_default_register_sequence():
    lfsr = ve.Lfsr16()
    assert lfsr.reg == 44257
    assert lfsr.width == 16
    assert [lfsr.step() for _ in range(6)] == DEFAULT_SEQUENCE


def test_seed_one_doubles_then_feeds_back():
    lfsr = ve.Lfsr16(1)
    assert [lfsr.step() for _ in range(14)] == [
        2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2049, 4098, 8197, 16395]


def test_maximal_length_period():
    lfsr = ve.Lfsr16(12345)
    seen = {lfsr.step() for _ in range(65535)}
    assert len(seen) == 65535 and 0 not in seen
    assert lfsr.reg == 12345


def test_reset_semantics():
    lfsr = ve.Lfsr16()
    assert lfsr.reset(7) is None
    for _ in range(5):
        lfsr.step()
    lfsr.reset()
    assert lfsr.reg == 7
    lfsr.step()
    with pytest.raises(ValueError, match=r"^LFSR seed must be non-zero\.$"):
        lfsr.reset(0)
    assert lfsr.reg != 7  # unchanged by the failed reset, still one step past 7
    lfsr.reset(None)
    assert lfsr.reg == 7


@pytest.mark.parametrize("cls", [ve.Lfsr16, ve.BitstreamEncoder])
@pytest.mark.parametrize("seed, exc, text", [
    (0, ValueError, "LFSR seed must be non-zero."),
    (65536, OverflowError, "out of range integral type conversion attempted"),
    (-1, OverflowError, "out of range integral type conversion attempted"),
    (1.0, TypeError, "argument 'seed': 'float' object cannot be interpreted as an integer"),
    ("1", TypeError, "argument 'seed': 'str' object cannot be interpreted as an integer"),
    (None, TypeError, "argument 'seed': 'NoneType' object cannot be interpreted as an integer"),
])
def test_bad_seeds(cls, seed, exc, text):
    with pytest.raises(exc) as info:
        cls(seed=seed)
    assert str(info.value) == text


def test_encoder_steps():
    enc = ve.BitstreamEncoder()
    assert enc.data_width == 16 and enc.reg == 44257
    assert [enc.step(32768) for _ in range(6)] == [1, 0, 1, 0, 0, 1]
    assert enc.reg == DEFAULT_SEQUENCE[-1]
    assert all(enc.step(0) == 0 for _ in range(100))


def test_encoder_probability_over_a_period():
    enc = ve.BitstreamEncoder(seed=999)
    assert sum(enc.step(1000) for _ in range(65535)) == 999


def test_encoder_data_width_is_only_reported():
    a, b = ve.BitstreamEncoder(0), ve.BitstreamEncoder(16)
    assert a.data_width == 0
    assert [a.step(40000) for _ in range(50)] == [b.step(40000) for _ in range(50)]
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        ve.BitstreamEncoder(2**32)


def test_failed_step_does_not_move_the_register():
    enc = ve.BitstreamEncoder()
    with pytest.raises(OverflowError):
        enc.step(70000)
    assert enc.reg == 44257
    assert enc.step(65535) == 1 and enc.reg == DEFAULT_SEQUENCE[0]


def test_encoder_reset_keeps_data_width():
    enc = ve.BitstreamEncoder(8, 5)
    enc.step(1)
    enc.reset()
    assert enc.reg == 5 and enc.data_width == 8
    enc.reset(9)
    enc.step(1)
    enc.reset()
    assert enc.reg == 9


def test_docs():
    assert ve.Lfsr16.step.__doc__ is None and ve.Lfsr16.step.__text_signature__ == "($self)"
    assert ve.Lfsr16.reset.__text_signature__ == "($self, seed=None)"
    assert ve.BitstreamEncoder.step.__text_signature__ == "($self, x_value)"
    assert ve.BitstreamEncoder.reset.__text_signature__ == "($self, seed=None)"
    assert ve.Lfsr16.reg.__doc__ is None
