import pytest

import velkora_engine as ve

TIERS = {"avx512-vpopcntdq", "avx512bw", "avx512f", "avx2", "popcnt", "portable"}


def cpu_flags():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("flags"):
                    return set(line.split(":", 1)[1].split())
    except OSError:
        pass
    return set()


def test_simd_tier_is_stable_and_known():
    tier = ve.simd_tier()
    assert tier in TIERS
    assert all(ve.simd_tier() == tier for _ in range(10))


def test_simd_tier_prefers_vpopcntdq():
    flags = cpu_flags()
    if not {"avx512_vpopcntdq", "avx512bw", "fma", "f16c", "xsave"} <= flags:
        pytest.skip("processor without AVX-512 VPOPCNTDQ")
    assert ve.simd_tier() == "avx512-vpopcntdq"


def test_simd_tier_takes_no_arguments():
    with pytest.raises(TypeError):
        ve.simd_tier(1)
    with pytest.raises(TypeError):
        ve.simd_tier(x=1)


def test_docs():
    assert ve.simd_tier.__doc__ == "Returns the highest SIMD tier available on this CPU."
    assert ve.simd_tier.__text_signature__ == "()"
    assert ve.set_num_threads.__text_signature__ == "(n)"
    doc = ve.set_num_threads.__doc__.split("\n")
    assert len(doc) == 4 and doc[1] == "" and doc[2] == "Must be called before any parallel operation."
