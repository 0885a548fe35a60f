"""A program that embeds Python, imports the module in one runtime, finalises it and
imports the module again in a new runtime (tests/embed/rounds.c, built here with this
interpreter's own build settings, so that it runs on every Python the suite runs on)."""
import os
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

ROUNDS_SOURCE = Path(__file__).resolve().parents[1] / "embed" / "rounds.c"

# Without NumPy: new classes (tracked by this runtime's collector, unlike those of a
# finalised one), keyword names, defaults, the internal-failure class. The module imports
# without NumPy, and this round must leave NumPy unloaded.
PLAIN = """
import gc
import sys
import velkora_engine as ve
stale = [name for name in ve.__all__ if getattr(ve, name, None) is None]
assert not stale, "attributes of a finalised runtime: %s" % stale
tensor = ve.BitStreamTensor(dimension=300, seed=7)
lfsr = ve.Lfsr16()
try:
    ve.popcount([1], 2)
except TypeError as error:
    arity = str(error)
try:
    ve.unpack_bitstream([1], 2**62)
except BaseException as error:
    failure = error
classes = [getattr(ve, name) for name in ve.__all__ if isinstance(getattr(ve, name), type)]
tracked = {id(obj) for obj in gc.get_objects()}
foreign = [cls.__name__ for cls in classes + [type(failure)] if id(cls) not in tracked]
assert not foreign, "classes of a finalised runtime: %s" % foreign
print("plain", ve.popcount(packed=[7, 255]), tensor.xor(ve.BitStreamTensor(300, seed=9)).popcount(),
      [lfsr.step() for _ in range(3)], type(tensor).__module__, arity,
      (type(failure).__name__, isinstance(failure, Exception), str(failure)))
assert "numpy" not in sys.modules
"""
# Then the array functions, twice. Once NumPy's extension has been loaded by an earlier
# runtime of the process, NumPy cannot be loaded again (2.x refuses, 1.x fails such that
# the next Py_Initialize crashes), and the module refuses without asking NumPy.
ARRAYS = """
for attempt in range(2):
    try:
        packed = ve.pack_bitstream_numpy(bits)
        print("arrays", ve.unpack_bitstream_numpy(packed, 4).tolist(), ve.popcount_numpy(packed))
    except Exception as error:
        print("arrays refused:", type(error).__name__, error)
"""
PLAIN_THEN = PLAIN.replace('assert "numpy" not in sys.modules\n', "")
WITH_NUMPY = (PLAIN_THEN + "import numpy as np\nbits = np.array([1, 0, 1, 1], dtype=np.uint8)"
              + ARRAYS)
NUMPY_BY_THE_MODULE = PLAIN_THEN + "bits = [1, 0, 1, 1]" + ARRAYS
ARRAYS_RESULT = "arrays [1, 0, 1, 1] 3"
NUMPY_REFUSAL = ("arrays refused: ImportError velkora_engine cannot use NumPy in a "
                 "re-initialised interpreter: NumPy was loaded before Py_Finalize and does not "
                 "support loading again")


# A large result's buffer follows NumPy's huge-page switch while NumPy is there, and
# the default (advised) in a round without NumPy.
ADVICE = """
import velkora_engine as ve
def advised_bytes():
    total = size = 0
    with open("/proc/self/smaps") as smaps:
        for line in smaps:
            if line.startswith("Size:"):
                size = int(line.split()[1]) << 10
            elif line.startswith("VmFlags:") and "hg" in line.split():
                total += size
    return total
def print_large_result_advised():
    before = advised_bytes()
    tensor = ve.BitStreamTensor(1 << 27)  # 16 MiB of words
    print("advised", advised_bytes() - before >= 8 << 20)
"""
SWITCH_OFF = """
import numpy as np
try:
    from numpy._core.multiarray import _set_madvise_hugepage
except ImportError:
    from numpy.core.multiarray import _set_madvise_hugepage
_set_madvise_hugepage(False)
"""


def link_arguments():
    """The compiler arguments that link an embedding program against this interpreter's
    libpython (python3-config --embed --ldflags), or skip when it has none."""
    var = sysconfig.get_config_var
    shared = bool(var("Py_ENABLE_SHARED"))
    libdir = var("LIBDIR") if shared else var("LIBPL")
    library = var("LDLIBRARY") if shared else var("LIBRARY")
    if not libdir or not library or not (Path(libdir) / library).exists():
        pytest.skip(f"this interpreter has no libpython to embed ({libdir}/{library})")
    args = ["-L" + libdir, "-lpython" + var("LDVERSION")]
    for name in ("LIBS", "SYSLIBS", "LINKFORSHARED"):  # a static libpython needs them all
        args += (var(name) or "").split()
    return args + (["-Wl,-rpath," + libdir] if shared else [])


@pytest.fixture(scope="module")
def rounds(tmp_path_factory):
    """Runs the scripts, each in a runtime of its own in one process; returns the lines
    of every round's output, or fails with the program's exit status and output."""
    compiler = shutil.which(os.environ.get("CC", "cc")) or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler to build the embedding program")
    include = sysconfig.get_config_var("INCLUDEPY")
    if not (Path(include) / "Python.h").exists():
        pytest.skip(f"this interpreter has no headers to embed it ({include})")
    program = tmp_path_factory.mktemp("embed") / "rounds"
    # The compiler runs without the sanitizer runtime the sanitizer pass preloads.
    build_env = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    built = subprocess.run([compiler, str(ROUNDS_SOURCE), "-o", str(program), "-I" + include,
                            *link_arguments()], capture_output=True, text=True, env=build_env)
    assert built.returncode == 0, built.stderr
    home = sys.base_prefix if sys.base_prefix == sys.base_exec_prefix else (
        sys.base_prefix + os.pathsep + sys.base_exec_prefix)
    env = dict(os.environ, PYTHONHOME=home,
               PYTHONPATH=os.pathsep.join(p for p in sys.path if p))

    def run(*scripts):
        result = subprocess.run([str(program), *scripts], capture_output=True, text=True,
                                env=env, timeout=120)
        assert result.returncode == 0, (result.returncode, result.stdout, result.stderr)
        return result.stdout.splitlines()
    return run


def test_every_round_imports_a_new_module_that_gives_the_first_rounds_results(rounds):
    lines = rounds(WITH_NUMPY, NUMPY_BY_THE_MODULE, NUMPY_BY_THE_MODULE)
    assert len(lines) == 9, lines
    (plain, *arrays), *later = (lines[i:i + 3] for i in range(0, 9, 3))
    assert plain.startswith("plain 11 ") and "('InternalFailure', False, " in plain
    assert arrays == [ARRAYS_RESULT] * 2
    for plain_again, *refusals in later:
        assert plain_again == plain
        assert refusals == [NUMPY_REFUSAL] * 2


def test_numpy_first_loaded_in_a_later_round_serves_the_module(rounds):
    plain, *again = rounds(PLAIN, WITH_NUMPY)
    assert again == [plain, ARRAYS_RESULT, ARRAYS_RESULT]


def test_numpy_loaded_by_a_round_that_never_imported_the_module_is_refused(rounds):
    # The module never saw the first round: the refusal comes from NumPy's extension in
    # the process, absent from the new round's modules.
    plain, *refusals, plain_again = rounds("import numpy", NUMPY_BY_THE_MODULE, PLAIN)
    assert plain.startswith("plain 11 ")
    assert refusals == [NUMPY_REFUSAL] * 2
    assert plain_again == plain


def test_a_round_without_numpy_advises_large_results_after_one_that_turned_advice_off(rounds):
    from test_result_memory import kernel_takes_huge_page_advice
    if not kernel_takes_huge_page_advice():
        pytest.skip("this kernel has no transparent huge pages")
    first = ADVICE + SWITCH_OFF + "print_large_result_advised()"
    assert rounds(first, ADVICE + "print_large_result_advised()") == ["advised False", "advised True"]


def test_without_room_for_the_finalisation_function_the_import_is_refused(fresh):
    # The module forgets its runtime's objects from a Py_AtExit function; the table of those
    # holds 32. A harmless C function (getpid) fills it first.
    out = fresh("""
        import ctypes
        register = ctypes.pythonapi.Py_AtExit
        register.argtypes = [ctypes.c_void_p]
        harmless = ctypes.cast(ctypes.CDLL(None).getpid, ctypes.c_void_p)
        full = any(register(harmless) != 0 for _ in range(64))
        try:
            import velkora_engine
        except ImportError as error:
            print(full, error)
    """)
    assert out == ("True velkora_engine cannot be imported: the interpreter has no room left for "
                   "its finalisation function (Py_AtExit)\n")
