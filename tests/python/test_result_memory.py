# The memory behind result arrays: released result memory is reused but stays
# bounded, goes back to the system once idle and is not kept under a cap, a
# reused buffer never shows an earlier result's bytes, memory that cannot be
# had is MemoryError, and NumPy's huge-page switch is followed.
# Every case runs in a child process, whose memory state starts known.
import ast
import mmap
import subprocess
import sys
import textwrap

import pytest

from hostile_objects import UNDER_ASAN

MIB = 1 << 20

PRELUDE = """
import numpy as np
import velkora_engine as ve

def status(field):
    # A size that /proc/self/status gives, in bytes.
    with open("/proc/self/status") as lines:
        for line in lines:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024

def rss():
    return status("VmRSS")

def advised(array):
    # Whether the mapping under the middle of `array` carries the huge-page advice.
    at = array.ctypes.data + array.nbytes // 2
    inside = False
    with open("/proc/self/smaps") as smaps:
        for line in smaps:
            head = line.split()[0]
            if "-" in head and not head.endswith(":"):
                begin, end = (int(x, 16) for x in head.split("-"))
                inside = begin <= at < end
            elif inside and line.startswith("VmFlags:"):
                return "hg" in line.split()
    raise AssertionError("no mapping holds the array")

def make_and_free_results():
    # Eight results of 8 MiB, which fill what may be kept, made and freed;
    # the addresses they had.
    words = np.full((8 << 20) // 64, 2**64 - 1, np.uint64)
    held = [ve.unpack_bitstream_numpy(words, 8 << 20) for _ in range(8)]
    return {bits.ctypes.data for bits in held}

try:
    from numpy._core.multiarray import _set_madvise_hugepage
except ImportError:
    from numpy.core.multiarray import _set_madvise_hugepage
"""


def child(code, before_numpy=""):
    """Runs `before_numpy` + PRELUDE + `code` in a fresh interpreter; returns
    (the value of its last printed line, its stderr)."""
    program = textwrap.dedent(before_numpy) + PRELUDE + textwrap.dedent(code)
    result = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=300)
    if result.returncode != 0:
        pytest.fail(f"child failed ({result.returncode}):\n{result.stdout}\n{result.stderr}")
    return ast.literal_eval(result.stdout.strip().splitlines()[-1]), result.stderr


def kernel_takes_huge_page_advice():
    """Without transparent huge pages the kernel refuses the advice, and no
    mapping can show it."""
    probe = mmap.mmap(-1, 4 * MIB)
    try:
        probe.madvise(mmap.MADV_HUGEPAGE)
        return True
    except (AttributeError, OSError):
        return False
    finally:
        probe.close()


needs_huge_page_advice = pytest.mark.skipif(not kernel_takes_huge_page_advice(),
                                            reason="this kernel has no transparent huge pages")


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer keeps freed heap memory in quarantine")
def test_memory_kept_for_reuse_stays_bounded_over_many_results():
    peak, _ = child("""
        words = np.full((24 << 20) // 64 + 1, 2**64 - 1, np.uint64)
        ve.unpack_bitstream_numpy(words, 4 << 20)
        base = rss()
        peak = 0
        for i in range(40):
            # A few results alive at once, in ever other sizes from 4 to 24 MiB.
            sizes = [((4 + (i * 7 + j * 5) % 21) << 20) - i for j in range(1 + i % 4)]
            held = [ve.unpack_bitstream_numpy(words, n) for n in sizes]
            assert all(bits[0] == 1 and bits[-1] == 1 for bits in held)
            del held
            peak = max(peak, rss() - base)
        print(peak)
    """)
    # With every result released, what stays is what is kept (64 MiB at most).
    assert peak < 80 * MIB, peak // MIB


def test_results_never_show_the_bytes_of_earlier_results():
    # Poison: results of each size full of ones, released; then results of
    # the same sizes whose every byte must be zero.
    clean, _ = child("""
        def poison(nbytes):
            ones = np.full(nbytes // 64 + 1, 2**64 - 1, np.uint64)
            held = [ve.unpack_bitstream_numpy(ones, nbytes) for _ in range(3)]
            assert all(h.all() for h in held)

        n_bits = (8 << 20) - 5  # a last word only partly used
        poison(n_bits)
        unpacked = ve.unpack_bitstream_numpy(np.zeros(n_bits // 64 + 1, np.uint64), n_bits)

        n_bytes = (32 << 20) + 37  # packs into 4 MiB of words, the last one partly used
        poison((n_bytes + 63) // 64 * 8)
        packed = ve.pack_bitstream_numpy(np.zeros(n_bytes, np.uint8))

        rows, length = 64, 8192 * 64 - 3  # 4 MiB of words
        poison(rows * 8192 * 8)
        encoded = ve.batch_encode_numpy(np.zeros(rows), length, 5)
        print([not unpacked.any(), not packed.any(), not encoded.any()])
    """)
    assert clean == [True, True, True]


@pytest.mark.huge_memory
def test_result_arrays_that_cannot_be_had_are_memory_errors_silently():
    outcomes, stderr = child("""
        import resource
        import time
        cap = status("VmSize") + (512 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
        calls = [
            "ve.batch_lif_run(2**40, 0, 256, 100)",  # 6 TiB: NumPy's own MemoryError
            "ve.batch_lif_run_multi(1000, 600000, 3, 5, np.ones(1000, np.int16))",  # 1.12 GiB
            "ve.DenseLayer(0, 16, 64, 1).forward_batch_numpy(np.zeros((2**27, 0)))",  # 16 GiB
            "ve.unpack_bitstream_numpy(np.zeros(2**24, np.uint64), 2**30)",  # 1 GiB of ours
        ]
        outcomes = []
        for call in calls:
            try:
                eval(call)
                outcomes.append("returned")
            except BaseException as error:
                outcomes.append(type(error).__name__)
        print(outcomes)
    """)
    assert outcomes == ["MemoryError"] * 4
    assert stderr == ""


def test_failed_python_allocations_while_making_a_result_are_memory_errors():
    # Every allocation of the interpreter in the call fails in turn: making the
    # array object, its owner capsule, NumPy's zero-filled arrays, the result tuple.
    _testcapi = pytest.importorskip("_testcapi")
    assert _testcapi  # the child imports its own
    outcomes, stderr = child("""
        import _testcapi
        words = np.full(3, 2**64 - 1, np.uint64)
        calls = {
            "from vector": (lambda: ve.unpack_bitstream_numpy(words, 150), lambda r: r.sum() == 150),
            "empty": (lambda: ve.unpack_bitstream_numpy(words, 0), lambda r: r.size == 0),
            "zeros pair": (lambda: ve.batch_lif_run(20, 0, 256, 100),
                           lambda r: r[0].shape == (20,) and r[1].shape == (20,)),
        }
        outcomes = {}
        for name, (call, right) in calls.items():
            seen = set()
            for nth in range(60):
                _testcapi.set_nomemory(nth, nth + 1)
                try:
                    result = call()
                    _testcapi.remove_mem_hooks()
                    seen.add("returned" if right(result) else "wrong")
                except BaseException as error:
                    _testcapi.remove_mem_hooks()
                    seen.add(type(error).__name__)
            outcomes[name] = sorted(seen)
        print(outcomes)
    """)
    for name, seen in outcomes.items():
        assert seen == ["MemoryError", "returned"], (name, seen)
    assert stderr == ""


@needs_huge_page_advice
def test_with_numpys_huge_pages_off_no_result_is_advised():
    advice, _ = child("""
        _set_madvise_hugepage(False)
        words = np.full((8 << 20) // 64, 2**64 - 1, np.uint64)
        unpacked = ve.unpack_bitstream_numpy(words, 8 << 20)
        spikes, voltages = ve.batch_lif_run_multi(1024, 2048, 3, 5, np.ones(1024, np.int16))
        print([advised(unpacked), advised(spikes), advised(np.empty(8 << 20, np.uint8))])
    """)
    assert advice == [False, False, False]


def test_results_follow_numpys_huge_page_switch_as_it_changes():
    advice, _ = child("""
        words = np.full((8 << 20) // 64, 2**64 - 1, np.uint64)
        phases = []
        for on in (True, False, True):
            _set_madvise_hugepage(on)
            unpacked = ve.unpack_bitstream_numpy(words, 8 << 20)
            # NumPy's own array as the kernel's witness (once off, its heap may
            # still carry advice from before).
            phases.append([advised(unpacked), advised(np.empty(8 << 20, np.uint8)) if on else None])
            del unpacked  # kept for the next phase, with the advice it has
        spikes, voltages = ve.batch_lif_run_multi(1024, 2048, 3, 5, np.ones(1024, np.int16))
        phases.append([advised(spikes), None])
        print(phases)
    """)
    if advice[0][1] is False:
        pytest.skip("this kernel gives no huge-page advice (NumPy's own arrays carry none)")
    assert advice == [[True, True], [False, None], [True, True], [True, None]]


@needs_huge_page_advice
def test_numpys_switch_is_followed_when_numpy_comes_after_the_first_calls():
    advice, _ = child("""
        _set_madvise_hugepage(False)
        words = np.full((8 << 20) // 64, 2**64 - 1, np.uint64)
        print(advised(ve.unpack_bitstream_numpy(words, 8 << 20)))
    """, before_numpy="""
        import sys
        import velkora_engine
        velkora_engine.popcount([1])
        assert "numpy" not in sys.modules
    """)
    assert advice is False


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer keeps freed heap memory in quarantine")
def test_kept_memory_goes_back_after_an_idle_second_at_the_next_call():
    reused, kept, after_idle = child("""
        import time
        base = rss()
        first = make_and_free_results()
        kept = rss() - base
        reused = make_and_free_results() == first  # no idle time between
        time.sleep(1.2)
        ve.popcount([1])
        print([reused, kept, rss() - base])
    """)[0]
    assert reused
    assert kept >= 60 * MIB, kept // MIB  # kept pages count as resident until the kernel takes them
    assert after_idle < 8 * MIB, after_idle // MIB


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer keeps freed heap memory in quarantine")
@pytest.mark.parametrize("capped", ["before the results", "after the results",
                                    "as a result is freed"])
def test_memory_kept_for_reuse_never_fails_an_allocation_under_an_address_space_cap(capped):
    outcomes, _ = child(f"""
        import resource
        import time
        def cap_address_space():
            cap = start + (100 << 20)
            resource.setrlimit(resource.RLIMIT_AS, (cap, resource.getrlimit(resource.RLIMIT_AS)[1]))
        def outcome(make):
            try:
                made = make()
                del made
                return "made"
            except MemoryError:
                return "MemoryError"

        start = status("VmSize")
        if {capped == "before the results"}:
            cap_address_space()
        make_and_free_results()
        if {capped == "after the results"}:
            cap_address_space()
            time.sleep(0.01)  # the module looks for a cap once a millisecond at most
            ve.popcount([1])  # the next call of any kind sends kept memory back
        if {capped == "as a result is freed"}:
            held = ve.unpack_bitstream_numpy(np.zeros((8 << 20) // 64, np.uint64), 8 << 20)
            cap_address_space()
            del held  # at once, no call between: the release sends what is kept back too
        print([outcome(lambda: np.empty(60 << 20, np.uint8)), outcome(lambda: ve.BitStreamTensor(60 << 23)),
               outcome(lambda: np.empty(120 << 20, np.uint8))])
    """)
    # The last shows that the cap binds: with 64 MiB kept, the first two would fail too.
    assert outcomes == ["made", "made", "MemoryError"]
