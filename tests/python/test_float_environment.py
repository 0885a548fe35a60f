"""Every call computes in the default floating-point environment, whatever state
the caller set through libm, for every pool size, and gives the caller's state
back as it was. Each caller state runs in one fresh interpreter, which forks
once per pool size and order (pool made in that state, or made before it).
Python code that a call runs and that changes the state changes neither the
call's results nor, once the call returns, the caller's state."""
import json

import pytest

# The x86-64 glibc values of <fenv.h>, also handed to the child.
FENV = {"FE_INVALID": 0x01, "FE_DIVBYZERO": 0x04, "FE_OVERFLOW": 0x08, "FE_UNDERFLOW": 0x10,
        "FE_ALL_EXCEPT": 0x3D, "FE_DOWNWARD": 0x400, "FE_UPWARD": 0x800, "FE_TOWARDZERO": 0xC00}

# The children's common part: libm, the caller's state as libm shows it, inputs.
CHILD_PRELUDE = """
import ctypes, hashlib, json, math, os, struct, sys
import velkora_engine as ve

libm = ctypes.CDLL("libm.so.6")

def fenv_bytes():
    buf = ctypes.create_string_buffer(32)  # fenv_t: the x87 environment, then MXCSR at 28
    assert libm.fegetenv(buf) == 0
    return buf

def caller_state():
    buf = fenv_bytes()
    return {{
        "round": libm.fegetround(),
        "x87 control": struct.unpack_from("<H", buf, 0)[0],
        "x87 flags": struct.unpack_from("<H", buf, 4)[0] & 0x3F,
        "mxcsr": struct.unpack_from("<I", buf, 28)[0],
        "fetestexcept": libm.fetestexcept({FE_ALL_EXCEPT}),
        "fegetexcept": libm.fegetexcept(),
    }}

def lcg(n, seed):
    out, s = [], seed
    for _ in range(n):
        s = (s * 6364136223846793005 + 1442695040888963407) % 2**64
        out.append((s >> 11) / 2.0**53)
    return out
"""

CHILD = CHILD_PRELUDE + """
import numpy as np
STATE = {state!r}

def set_fenv(edit):
    buf = fenv_bytes()
    edit(buf)
    assert libm.fesetenv(buf) == 0

def set_mxcsr_bits(bits):
    def edit(buf):
        struct.pack_into("<I", buf, 28, struct.unpack_from("<I", buf, 28)[0] | bits)
    set_fenv(edit)

def set_x87_field(mask, field):
    def edit(buf):
        control = struct.unpack_from("<H", buf, 0)[0]
        struct.pack_into("<H", buf, 0, (control & ~mask) | field)
    set_fenv(edit)

APPLY = {{
    "default": lambda: None,
    "upward": lambda: libm.fesetround({FE_UPWARD}),
    "downward": lambda: libm.fesetround({FE_DOWNWARD}),
    "toward zero": lambda: libm.fesetround({FE_TOWARDZERO}),
    "flush to zero, denormals are zero": lambda: set_mxcsr_bits(0x8040),
    # One unit only: the other keeps its default.
    "x87 upward only": lambda: set_x87_field(0xC00, 0x800),
    "SSE upward only": lambda: set_mxcsr_bits(0x4000),
    "flush to zero only": lambda: set_mxcsr_bits(0x8000),
    "x87 53-bit precision": lambda: set_x87_field(0x300, 0x200),
    "x87 24-bit precision": lambda: set_x87_field(0x300, 0x000),
    "traps": lambda: libm.feenableexcept({FE_INVALID} | {FE_DIVBYZERO} | {FE_OVERFLOW}),
}}

def from_bits(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]

# Inputs, all made in the default state. tanh's arguments: subnormals (tanh x
# = x), the binades where rounding decides the last bit, moderate and large
# values.
N = 64
tanh_args = [from_bits(1), from_bits(0x000FFFFFFFFFFFFF), 2.0**-1030, -3e-320]
tanh_args += [from_bits(0x3E4A6A58D55E307C + 97 * i) for i in range(60)]
tanh_args += [(u - 0.5) * 2.0**(i % 40 - 30) for i, u in enumerate(lcg(N * N - 64, 1))]
identity = [[float(i == j) for j in range(N)] for i in range(N)]
big_phases = [1e6 * (i + 1) + 2.0**(i % 60) for i in range(N)]
# One oscillator's order parameter is the length of (cos, sin) of its phase:
# phases near multiples of pi/2, where sin or cos is small, and large ones.
single_phases = [i * math.pi / 2 for i in range(1, 200)] + [3.0**i for i in range(1, 40)]
adj = [[float(u < 0.3) for u in lcg(48, 10 + i)] for i in range(48)]
graph_x = [lcg(32, 100 + i) for i in range(48)]
q, k, v = ([lcg(16, 1000 * m + i) for i in range(96)] for m in (1, 2, 3))
dense_in = lcg(32, 7)
probs = np.array(lcg(64, 8))

omega = lcg(N, 2)
coupling = [[u / N for u in lcg(N, 3 + i)] for i in range(N)]
tanh_rows = [tanh_args[i * N:(i + 1) * N] for i in range(N)]

def calls():
    # No float arithmetic in Python between the state snapshots: only our calls.
    kuramoto = ve.KuramotoSolver(omega, coupling, big_phases, 0.1)
    graph_tanh = ve.StochasticGraphLayer(identity, N)
    graph_tanh.set_weights([x for row in identity for x in row])
    graph = ve.StochasticGraphLayer(adj, 32, 3)
    dense = ve.DenseLayer(32, 16, 512, 5)
    return {{
        "KuramotoSolver.run": kuramoto.run(20, 0.01, 7) + kuramoto.get_phases(),
        "KuramotoSolver.order_parameter (sin, cos)":
            [ve.KuramotoSolver([0.0], [0.0], [p]).order_parameter() for p in single_phases],
        "StochasticGraphLayer.forward (tanh)": graph_tanh.forward(tanh_rows),
        "StochasticGraphLayer.forward": graph.forward(graph_x),
        # 0 * inf in the aggregate: an invalid operation.
        "StochasticGraphLayer.forward (inf)":
            ve.StochasticGraphLayer([[1.0, 0.0], [0.0, 1.0]], 1).forward([[float("inf")], [1.0]]),
        "StochasticAttention.forward": ve.StochasticAttention(16).forward(q, k, v),
        "DenseLayer.forward": dense.forward(dense_in, 9),
        "batch_encode": ve.batch_encode(probs, 256, 5),
        "batch_encode_numpy": ve.batch_encode_numpy(probs, 256, 5).tolist(),
    }}

def flat(values):
    for x in values:
        if isinstance(x, list):
            yield from flat(x)
        else:
            yield x

def digest(values):
    items = list(flat(values))
    fmt = "<%d%s" % (len(items), "Q" if items and isinstance(items[0], int) else "d")
    return hashlib.sha256(struct.pack(fmt, *items)).hexdigest()

def case(size, pool_first):
    if pool_first:
        ve.set_num_threads(size)
    APPLY[STATE]()
    if not pool_first:
        ve.set_num_threads(size)
    libm.feclearexcept({FE_ALL_EXCEPT})
    libm.feraiseexcept({FE_UNDERFLOW})  # a flag the caller had, the calls raise others
    before = caller_state()
    results = calls()
    after = caller_state()
    return {{"before": before, "after": after,
             "hashes": {{name: digest(r) for name, r in results.items()}}}}

report = {{}}
for size in (1, 2, 8):
    for pool_first in (False, True):
        key = "size %d, pool made %s the state" % (size, "before" if pool_first else "in")
        sys.stdout.flush()
        read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(read_end)
            with os.fdopen(write_end, "w") as out:
                json.dump(case(size, pool_first), out)
            os._exit(0)
        os.close(write_end)
        with os.fdopen(read_end) as inp:
            text = inp.read()
        _, status = os.waitpid(pid, 0)
        report[key] = json.loads(text) if status == 0 else {{"wait status": status}}
print(json.dumps(report))
"""

# Each state, and a field of the caller's state that shows it was set.
STATES = [
    ("default", "mxcsr", 0xFFC0, 0x1F80),
    ("upward", "round", 0xC00, FENV["FE_UPWARD"]),
    ("downward", "round", 0xC00, FENV["FE_DOWNWARD"]),
    ("toward zero", "round", 0xC00, FENV["FE_TOWARDZERO"]),
    ("flush to zero, denormals are zero", "mxcsr", 0x8040, 0x8040),
    ("x87 upward only", "round", 0xC00, FENV["FE_UPWARD"]),  # fegetround reads the x87 unit
    ("SSE upward only", "mxcsr", 0x6000, 0x4000),
    ("flush to zero only", "mxcsr", 0x8040, 0x8000),
    ("x87 53-bit precision", "x87 control", 0x300, 0x200),
    ("x87 24-bit precision", "x87 control", 0x300, 0x000),
    ("traps", "fegetexcept", 0x3F,
     FENV["FE_INVALID"] | FENV["FE_DIVBYZERO"] | FENV["FE_OVERFLOW"]),
]


def run_state(fresh, state):
    return json.loads(fresh(CHILD.format(state=state, **FENV)))


@pytest.fixture(scope="module")
def default_hashes():
    from conftest import run_fresh
    report = run_state(run_fresh, "default")
    return report["size 1, pool made in the state"]["hashes"]


@pytest.mark.parametrize("state, field, mask, value", STATES, ids=[row[0] for row in STATES])
def test_results_and_caller_state_are_those_of_the_default_environment(
        fresh, default_hashes, state, field, mask, value):
    report = run_state(fresh, state)
    for key, outcome in report.items():
        assert "hashes" in outcome, f"{state}, {key}: the child died ({outcome})"
        before = outcome["before"]
        assert before[field] & mask == value, f"{state}, {key}: the state was not set ({before})"
        assert before["fetestexcept"] == FENV["FE_UNDERFLOW"], before
        differing = [name for name, h in outcome["hashes"].items() if h != default_hashes[name]]
        assert not differing, f"{state}, {key}: results differ from the default state's"
        assert outcome["after"] == before, f"{state}, {key}: the caller's state changed"


# Python code run inside a call (an argument's __float__ or __index__, a lazy
# sequence's items, a finalizer, a warning's display) that changes the state:
# the call's results stay the default state's bits, no trap fires, and the
# caller gets its own state back, the change undone. Each case in a child of
# its own (a trap would kill it), which then computes the default bits.
CALLBACK_CHILD = CHILD_PRELUDE + """
class Number:
    # `value`, whose conversion runs `effect` first.
    def __init__(self, value, effect):
        self.value, self.effect = value, effect
    def __float__(self):
        self.effect()
        return float(self.value)
    def __index__(self):
        self.effect()
        return int(self.value)

class LazyRows:
    # A sequence that is its own iterator: its rows are read through Python
    # code, which runs `effect`.
    def __init__(self, rows, effect):
        self.rows, self.effect, self.read = rows, effect, 0
    def __len__(self):
        return len(self.rows)
    def __getitem__(self, i):
        return self.rows[i]
    def __iter__(self):
        self.read = 0
        return self
    def __next__(self):
        self.effect()
        if self.read == len(self.rows):
            raise StopIteration
        self.read += 1
        return self.rows[self.read - 1]

class Dropped:
    # The first item of `row`: its conversion puts its value in its place, so
    # the call drops the last reference to it, and its finalizer runs `effect`.
    def __init__(self, row, effect):
        self.row, self.value, self.effect = row, row[0], effect
        row[0] = self
    def __float__(self):
        self.row[0] = self.value
        return self.value
    def __del__(self):
        self.effect()

def upward():
    libm.fesetround({FE_UPWARD})

q, k, v = ([lcg(16, 1000 * m + i) for i in range(24)] for m in (1, 2, 3))
omega, coupling = lcg(16, 2), [lcg(16, 3 + i) for i in range(16)]
phases = [1e3 * (i + 1) + 0.5**i for i in range(16)]

def attention(first):
    return ve.StochasticAttention(16).forward([[first] + q[0][1:]] + q[1:], k, v)

def with_first_dropped(effect):
    rows = [list(q[0])] + q[1:]
    Dropped(rows[0], effect)
    return rows

def identity_graph(feature):
    layer = ve.StochasticGraphLayer([[1.0, 0.0], [0.0, 1.0]], 1)
    layer.set_weights([1.0])
    return layer.forward([[feature], [1.0]])

def kuramoto(steps):
    return ve.KuramotoSolver(omega, coupling, phases, 0.0).run(steps, 0.01, 7)

def bits(values):
    flat = []
    for x in values:
        flat.extend(x if isinstance(x, list) else [x])
    return [struct.pack("<d", x).hex() for x in flat]

{case}
libm.feclearexcept({FE_ALL_EXCEPT})
libm.feraiseexcept({FE_UNDERFLOW})  # a flag of the caller's
before = caller_state()
got = bits(hostile())
after = caller_state()
libm.fesetenv(ctypes.c_void_p(-1))  # FE_DFL_ENV, whatever the call left
expected = bits(plain())
print(json.dumps({{"expected": expected, "got": got, "before": before, "after": after}}))
"""

# Each case: `hostile` runs Python code that changes the state, first; `plain`
# the same computation without it, in the default state.
CALLBACKS = {
    "fesetround upward in __float__": """
plain = lambda: attention(q[0][0])
hostile = lambda: attention(Number(q[0][0], upward))
""",
    "fesetround upward in __index__": """
plain = lambda: kuramoto(20)
hostile = lambda: kuramoto(Number(20, upward))
""",
    "fesetround upward in a lazy sequence's __next__": """
plain = lambda: ve.StochasticAttention(16).forward(q, k, v)
hostile = lambda: ve.StochasticAttention(16).forward(LazyRows(q, upward), k, v)
""",
    "fesetround upward in the finalizer of an item the call dropped": """
plain = lambda: ve.StochasticAttention(16).forward(q, k, v)
hostile = lambda: ve.StochasticAttention(16).forward(with_first_dropped(upward), k, v)
""",
    "fesetround upward in a warning's display as the call ends": """
import os, warnings
import numpy as np
os.environ["VELKORA_NUM_THREADS"] = "abc"  # ignored with a warning by the call that makes the pool
warnings.showwarning = lambda *args: upward()
probs = np.array(lcg(64, 8))
plain = hostile = lambda: ve.batch_encode_numpy(probs, 256, 5).tolist()
""",
    "FTZ and DAZ from a library loaded in __float__": """
plain = lambda: identity_graph(5e-320)
hostile = lambda: identity_graph(Number(5e-320, lambda: ctypes.CDLL({fast_math_library!r})))
""",
    "FE_INVALID trap enabled in __float__": """
plain = lambda: identity_graph(math.inf)  # 0 * inf in the aggregate: nan
hostile = lambda: identity_graph(Number(math.inf, lambda: libm.feenableexcept({FE_INVALID})))
""",
}

# What a library built with -ffast-math does as it loads (crtfastmath's constructor).
FAST_MATH_SOURCE = """
#include <xmmintrin.h>
__attribute__((constructor)) static void flush_denormals(void) {
  _mm_setcsr(_mm_getcsr() | 0x8040);
}
"""


@pytest.fixture(scope="module")
def fast_math_library(tmp_path_factory):
    """A shared library whose loading sets FTZ and DAZ, or None without a C compiler."""
    import os
    import shutil
    import subprocess
    compiler = shutil.which(os.environ.get("CC", "cc")) or shutil.which("gcc")
    if compiler is None:
        return None
    folder = tmp_path_factory.mktemp("fast_math")
    (folder / "fast_math.c").write_text(FAST_MATH_SOURCE)
    library = folder / "libfast_math.so"
    # The compiler runs without the sanitizer runtime the sanitizer pass preloads.
    env = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    built = subprocess.run([compiler, "-shared", "-fPIC", "-O2", "-ffast-math", "-o", str(library),
                            str(folder / "fast_math.c")], capture_output=True, text=True, env=env)
    assert built.returncode == 0, built.stderr
    return str(library)


@pytest.mark.parametrize("name", CALLBACKS)
def test_state_changed_by_python_code_inside_a_call_reaches_neither_results_nor_caller(
        fresh, fast_math_library, name):
    if "{fast_math_library" in CALLBACKS[name] and fast_math_library is None:
        pytest.skip("no C compiler to build a library that sets FTZ and DAZ")
    case = CALLBACKS[name].format(fast_math_library=fast_math_library, **FENV)
    outcome = json.loads(fresh(CALLBACK_CHILD.format(case=case, **FENV)))
    differing = sum(a != b for a, b in zip(outcome["got"], outcome["expected"]))
    assert len(outcome["got"]) == len(outcome["expected"])
    assert differing == 0, f"{differing} of {len(outcome['got'])} results differ from the default state's"
    assert outcome["after"] == outcome["before"], "the change made inside the call was not undone"
