import ast
import inspect
import math
import random

import numpy as np
import pytest

import velkora_engine as ve
import correctly_rounded as cr
from reference_rng import ChaCha8

S = ve.KuramotoSolver
TWO_PI = 6.283185307179586
M64 = (1 << 64) - 1
NAN = float("nan")

# The correctly rounded sine and cosine, element-wise. The engine's cosines,
# order parameter and noise round them exactly; its sine table uses its own
# sine, within 1 ulp (the C++ tests check the bound), so every table entry may
# differ from the model's by one ulp (at most 2**-53 here).
sin = np.vectorize(cr.sin, otypes=[float])
cos = np.vectorize(cr.cos, otypes=[float])

# What one-ulp table differences can do to a few steps of these small
# networks: a few ulps of the phases, far below this bound.
CLOSE = 1e-12


def assert_close(got, want):
    """Phases or order parameters equal up to the sine's ulp bound carried
    through a few steps (NaNs in the same places)."""
    got, want = np.atleast_1d(np.asarray(got, float)), np.atleast_1d(np.asarray(want, float))
    assert got.shape == want.shape
    assert np.array_equal(np.isnan(got), np.isnan(want))
    gap = np.abs(got - want)[~np.isnan(got)]
    gap = np.minimum(gap, TWO_PI - gap)  # a phase may wrap on the other side of 0
    assert np.all(gap <= CLOSE), (got, want)


# --- a NumPy model of one step, in the engine's order of operations ---------

def normals(n, seed):
    """Box-Muller pairs from one ChaCha8 generator, cosine half first."""
    rng, out = ChaCha8(seed), []
    while len(out) < n:
        a, b = rng.draw_u64(), rng.draw_u64()
        u1 = max((a >> 11) * 2.0**-53, 2.2250738585072014e-308)
        rho = math.sqrt(cr.log(u1) * -2.0)
        phi = ((b >> 11) * 2.0**-53) * TWO_PI
        out += [rho * cr.cos(phi), rho * cr.sin(phi)]
    return np.array(out[:n])


def row_sums(matrix, table):
    """Sum of matrix[i, j] * table[i, j] over j, from -0.0 in index order."""
    n = table.shape[0]
    terms = np.concatenate([np.full((n, 1), -0.0), np.asarray(matrix).reshape(n, n) * table], axis=1)
    return np.cumsum(terms, axis=1)[:, -1]


def order(theta):
    c = s = -0.0
    for t in theta:
        c += cr.cos(t)
        s += cr.sin(t)
    inv = 1.0 / len(theta)
    x, y = c * inv, s * inv
    return math.sqrt(x * x + y * y)


class Model:
    def __init__(self, omega, coupling, phases, noise_amp=0.1):
        self.omega, self.k = np.array(omega, float), np.array(coupling, float)
        self.theta, self.amp, self.pressure = np.array(phases, float), noise_amp, 0.0

    def step(self, dt, seed=0, w=(), sigma_g=0.0, h=(), dwqz=0.0, extended=False):
        n, theta = len(self.theta), self.theta
        table = sin(theta[None, :] - theta[:, None])  # [i, j] = sin(theta_j - theta_i)
        xi = normals(n, seed) if seed != 0 and self.amp != 0.0 else np.zeros(n)
        d = row_sums(self.k, table) + self.omega
        if extended:
            zero = np.zeros(n)
            d = d + (row_sums(w, table) * sigma_g if len(w) and sigma_g != 0.0 else zero)
            d = d + (row_sums(h, table) * dwqz if len(h) and dwqz != 0.0 else zero)
            d = d + self.pressure * (cos(theta) if self.pressure != 0.0 else zero)
        d = d + self.amp * xi
        r = np.fmod(theta + d * dt, TWO_PI)
        self.theta = np.where(r < 0, r + TWO_PI, r)
        return order(self.theta)


def network(n, seed):
    rnd = random.Random(seed)
    omega = [rnd.uniform(-1, 1) for _ in range(n)]
    coupling = [[rnd.uniform(-0.5, 0.5) for _ in range(n)] for _ in range(n)]
    phases = [rnd.uniform(-7, 14) for _ in range(n)]
    return omega, coupling, phases


def pair(n, seed=1, noise_amp=0.1):
    omega, coupling, phases = network(n, seed)
    return S(omega, coupling, phases, noise_amp), Model(omega, coupling, phases, noise_amp)


def internal_failure_of(call):
    with pytest.raises(BaseException) as info:
        call()
    assert not isinstance(info.value, Exception), "internal failures derive from BaseException only"
    return str(info.value)


# --- steps against the model -------------------------------------------------

@pytest.mark.parametrize("n", [1, 2, 3, 8, 33])
@pytest.mark.parametrize("seed", [0, 1, 987654321, M64])
def test_steps_match_the_model(n, seed):
    solver, model = pair(n, seed=n, noise_amp=0.3)
    for _ in range(3):
        assert_close(solver.step(0.05, seed), model.step(0.05, seed))
        assert_close(solver.get_phases(), model.theta)
        model.theta = np.array(solver.get_phases())  # each step from the same phases
    assert solver.order_parameter() == order(model.theta)


def test_extended_steps_match_the_model():
    n = 12
    solver, model = pair(n, seed=3, noise_amp=0.2)
    rnd = random.Random(9)
    w = [rnd.uniform(-1, 1) for _ in range(n * n)]
    h = np.array([rnd.uniform(-1, 1) for _ in range(n * n)])
    solver.set_field_pressure(0.75)
    model.pressure = 0.75
    rs = solver.run_tkrv(3, 0.02, seed=40, w_flat=w, sigma_g=0.5, h_flat=h, dwqz_weight=-1.25)
    assert_close(rs, [model.step(0.02, 40 + j, w, 0.5, h, -1.25, extended=True) for j in range(3)])
    assert_close(solver.get_phases(), model.theta)
    model.theta = np.array(solver.get_phases())
    assert_close(solver.step_tkrv(0.02, 0, (), 0.0, h, 2.0), model.step(0.02, 0, (), 0.0, h, 2.0, True))
    assert_close(solver.get_phases(), model.theta)


def test_ellipsis_shown_as_a_default_means_that_default():
    assert "w_flat=Ellipsis" in str(inspect.signature(S.step_tkrv))
    omega, coupling, phases = network(4, 1)
    given, omitted = S(omega, coupling, phases), S(omega, coupling, phases)
    assert given.step_tkrv(0.1, 3, ..., 0.5, ...) == omitted.step_tkrv(0.1, 3, sigma_g=0.5)
    assert given.run_tkrv(2, 0.1, w_flat=..., h_flat=...) == omitted.run_tkrv(2, 0.1)
    assert given.get_phases() == omitted.get_phases()
    with pytest.raises(TypeError, match="argument 'seed'"):
        given.step_tkrv(0.1, ...)  # only a default written ... takes it


def test_pressure_is_read_by_the_extended_step_only():
    omega, coupling, phases = network(5, 2)
    plain, extended = S(omega, coupling, phases), S(omega, coupling, phases)
    plain.set_field_pressure(3.0)
    assert [plain.step(0.1, s) for s in (0, 4)] == [extended.step_tkrv(0.1, s) for s in (0, 4)]
    assert plain.get_phases() == extended.get_phases()


@pytest.mark.parametrize("coupling", [
    [[0.0, 0.5], [-0.25, 0.0]],
    [0.0, 0.5, -0.25, 0.0],
    [[0.0, 0.5, -0.25, 0.0]],
    np.array([[0.0, 0.5], [-0.25, 0.0]]),
    np.array([0, 0.5, -0.25, 0]),
    ((0, 0.5), (-0.25, 0)),
])
def test_every_coupling_form_gives_the_same_matrix(coupling):
    solver = S([1.0, 2.0], coupling, [0.5, 4.0], 0.0)
    flat = S([1.0, 2.0], [0.0, 0.5, -0.25, 0.0], [0.5, 4.0], 0.0)
    model = Model([1.0, 2.0], [0.0, 0.5, -0.25, 0.0], [0.5, 4.0], 0.0)
    rs = solver.run(2, 0.3)
    assert rs == flat.run(2, 0.3) and solver.get_phases() == flat.get_phases()
    assert_close(rs, [model.step(0.3), model.step(0.3)])


def test_run_is_a_sequence_of_steps_with_consecutive_seeds():
    a, _ = pair(6, seed=5, noise_amp=1.0)
    b, _ = pair(6, seed=5, noise_amp=1.0)
    assert a.run(3, 0.1, seed=5) == [b.step(0.1, 5), b.step(0.1, 6), b.step(0.1, 7)]
    assert a.run(2, 0.1, seed=M64) == [b.step(0.1, M64), b.step(0.1, 0)]  # wraps to noiseless
    assert a.run(2, 0.1) == [b.step(0.1), b.step(0.1)]
    assert a.run(0, 0.1) == [] and a.get_phases() == b.get_phases()
    same_seed = [a.step(0.0, 9), a.get_phases()]
    assert same_seed == [a.step(0.0, 9), a.get_phases()]  # dt 0: the noise is drawn, times 0


def test_run_of_an_unreachable_length_fails_before_any_step():
    solver, _ = pair(3)
    before = solver.get_phases()
    assert internal_failure_of(lambda: solver.run(M64, 0.1, 1)) == "capacity overflow"
    assert internal_failure_of(lambda: solver.run_tkrv(1 << 62, 0.1)) == "capacity overflow"
    assert solver.get_phases() == before


# --- phases, wrap and special values ----------------------------------------

def test_wrap_into_zero_to_two_pi():
    tiny = -(2.0**-60)
    solver = S([0.0] * 5, [0.0] * 25, [7.0, -1.0, tiny, -0.0, 2 * TWO_PI], 0.0)
    assert solver.get_phases()[:2] == [7.0, -1.0]  # stored as given until a step
    solver.step(-0.0)  # zero derivatives times -0.0 keep -0.0
    phases = solver.get_phases()
    assert phases[:3] == [7.0 - TWO_PI, TWO_PI - 1.0, TWO_PI] and phases[4] == 0.0
    assert math.copysign(1.0, phases[3]) == -1.0


def test_single_oscillator_moves_by_frequency_and_noise_and_is_not_clamped():
    solver = S([2.0], [[100.0]], [1.0], 0.5)
    r = solver.step(0.25, 3)
    theta = 1.0 + (2.0 + 0.5 * normals(1, 3)[0]) * 0.25
    assert solver.get_phases() == [theta]
    assert r == math.sqrt(cr.cos(theta) ** 2 + cr.sin(theta) ** 2) == order([theta])
    assert S([0.0], [1.0], [0.1], 0.0).order_parameter() == order([0.1])


@pytest.mark.parametrize("noise_amp, phases, seed", [
    (NAN, [0.0, 1.0], 0),       # NaN x 0.0 noise is NaN
    (NAN, [0.0, 1.0], 3),
    (0.1, [math.inf, 1.0], 0),  # inf - inf in the sine table reaches every oscillator
    (0.1, [NAN, 1.0], 5),
])
def test_nan_and_infinity_flow_through_a_step(noise_amp, phases, seed):
    solver = S([1.0, 1.0], [0.0, 1.0, 1.0, 0.0], phases, noise_amp)
    assert math.isnan(solver.step(0.1, seed))
    assert all(math.isnan(p) for p in solver.get_phases())


# Both setters on a network, then a step; prints its R and phases.
SETTERS_THEN_STEP = """
import numpy as np
omega, coupling, phases, new_k, new_phases = {state!r}
solver = ve.KuramotoSolver(omega, coupling, phases, 0.3)
assert solver.set_coupling(np.array(new_k)) is None and solver.set_phases(tuple(new_phases)) is None
assert solver.get_phases() == new_phases
print(repr((solver.step(0.1, 2), solver.get_phases())))
"""


# One worker steps in one pass that reads a mirrored copy of the coupling
# beyond the first block of rows (8 at the widest), which set_coupling must
# renew; more workers read the coupling itself.
@pytest.mark.parametrize("threads", [None, 1])
def test_setters_replace_only_their_own_state(fresh, threads):
    n = 17
    omega, coupling, phases = network(n, 7)
    new_k, new_phases = np.arange(n * n).reshape(n, n) / 1000, [float(i) for i in range(1, n + 1)]
    pool = "" if threads is None else f"ve.set_num_threads({threads})"
    out = fresh(f"import velkora_engine as ve\n{pool}\n" + SETTERS_THEN_STEP.format(
        state=(omega, coupling, phases, new_k.tolist(), new_phases)))
    r, theta = ast.literal_eval(out)
    model = Model(omega, coupling, phases, 0.3)
    model.k, model.theta = new_k, np.array(new_phases)
    assert_close(r, model.step(0.1, 2))
    assert_close(theta, model.theta)


# --- errors -----------------------------------------------------------------

@pytest.mark.parametrize("args, text", [
    (([], [], []), "omega must not be empty."),
    (([1.0, 2.0], [[0, 1], [1, 0]], [0.0]), "phases length mismatch: got 1, expected 2."),
    (([1.0, 2.0], "junk", [0.0, 1.0, 2.0]), "phases length mismatch: got 3, expected 2."),
    (([1.0], [], [0.0]), "coupling must not be an empty matrix."),
    (([1.0], [[]], [0.0]), "coupling must not have zero columns."),
    (([1.0, 2.0], [[0, 1], [1]], [0, 0]), "coupling must be a rectangular matrix."),
    (([1.0], "abc", [0.0]), "coupling must be a 1-D or 2-D float array."),
    (([1.0], None, [0.0]), "coupling must be a 1-D or 2-D float array."),
    (([1.0, 2.0], [[0, 1]], [0, 0]), "Flat coupling length mismatch: got 2, expected 4."),
    (([1.0, 2.0], [0, 1, 1], [0, 0]), "Flat coupling length mismatch: got 3, expected 4."),
    (([1.0, 2.0], [[0, 1], [1, 0], [2, 2]], [0, 0]),
     "coupling must be shape (2, 2) or flat length 4, got (3, 2)."),
    (([1.0] * 3, np.zeros((2, 2)), [0] * 3), "coupling must be shape (3, 3) or flat length 9, got (2, 2)."),
])
def test_constructor_validation(args, text):
    with pytest.raises(ValueError) as info:
        S(*args)
    assert str(info.value) == text


def test_failed_setters_leave_the_solver_as_it_was():
    solver, _ = pair(2, seed=4)
    twin, _ = pair(2, seed=4)
    for call, text in [
        (lambda: solver.set_phases([1.0]), "phases length mismatch: got 1, expected 2."),
        (lambda: solver.set_coupling([[1, 2, 3]]), "Flat coupling length mismatch: got 3, expected 4."),
        (lambda: solver.set_coupling(np.zeros((3, 3))),
         "coupling must be shape (2, 2) or flat length 4, got (3, 3)."),
        (lambda: solver.set_coupling([]), "coupling must not be an empty matrix."),
    ]:
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == text
    assert solver.run(3, 0.1, 8) == twin.run(3, 0.1, 8)
    assert solver.get_phases() == twin.get_phases()


def test_wrong_extended_length_is_an_internal_failure_before_any_phase_changes():
    solver, _ = pair(2, seed=6)
    before = solver.get_phases()
    text = internal_failure_of(lambda: solver.step_tkrv(0.1, 1, [1.0] * 3, 0.5, [1.0] * 3, 1.0))
    assert "w_flat length mismatch: got 3, expected 4" in text
    assert "left: 3" in text and "right: 4" in text
    text = internal_failure_of(lambda: solver.run_tkrv(5, 0.1, h_flat=[1.0] * 5, dwqz_weight=NAN))
    assert "h_flat length mismatch: got 5, expected 4" in text and "left: 5" in text
    assert solver.get_phases() == before
    # Off terms are never checked: an empty matrix, or a scale of exactly zero.
    assert not math.isnan(solver.step_tkrv(0.1, 0, [1.0] * 3, 0.0, [], NAN))


@pytest.mark.parametrize("call, exc, text", [
    (lambda: S("ab", [1.0], [0.0]), TypeError, "argument 'omega': Can't extract `str` to `Vec`"),
    (lambda: S(1.0, [1.0], [0.0]), TypeError, "argument 'omega': 'float' object cannot be converted to 'Sequence'"),
    (lambda: S([1.0], [1.0], [None]), TypeError, "argument 'phases': must be real number, not NoneType"),
    (lambda: S([1.0], [1.0], [0.0], "x"), TypeError, "argument 'noise_amp': must be real number, not str"),
    (lambda: S([1.0], [1.0]), TypeError, "KuramotoSolver.__new__() missing 1 required positional argument: 'phases'"),
    (lambda: SOLO.step(), TypeError, "KuramotoSolver.step() missing 1 required positional argument: 'dt'"),
    (lambda: SOLO.step(0.1, seed=-1), OverflowError, "can't convert negative int to unsigned"),
    (lambda: SOLO.step(0.1, 1.0), TypeError, "argument 'seed': 'float' object cannot be interpreted as an integer"),
    (lambda: SOLO.run(-1, 0.1), OverflowError, "can't convert negative int to unsigned"),
    (lambda: SOLO.run(2, "0.1"), TypeError, "argument 'dt': must be real number, not str"),
    (lambda: SOLO.step_tkrv(0.1, w_flat=None), TypeError,
     "argument 'w_flat': 'NoneType' object cannot be converted to 'Sequence'"),
    (lambda: SOLO.run_tkrv(1, 0.1, h_flat="ab"), TypeError, "argument 'h_flat': Can't extract `str` to `Vec`"),
    (lambda: SOLO.step_tkrv(0.1, sigma_g=[1]), TypeError, "argument 'sigma_g': must be real number, not list"),
    (lambda: SOLO.order_parameter(1), TypeError, "KuramotoSolver.order_parameter() takes no arguments (1 given)"),
    (lambda: SOLO.get_phases(x=1), TypeError, "KuramotoSolver.get_phases() takes no keyword arguments"),
    (lambda: SOLO.set_phases("a"), TypeError, "argument 'phases': Can't extract `str` to `Vec`"),
    (lambda: SOLO.set_field_pressure(None), TypeError, "argument 'f': must be real number, not NoneType"),
    (lambda: SOLO.step(dt=0.1, speed=1), TypeError, "KuramotoSolver.step() got an unexpected keyword argument 'speed'"),
])
def test_conversion_errors(call, exc, text):
    with pytest.raises(exc) as info:
        call()
    assert str(info.value) == text


SOLO = S([1.0], [1.0], [0.0])


def test_receiver_is_borrowed_before_arguments_are_converted():
    solver = S([1.0, 2.0], [0, 1, 1, 0], [0.0, 1.0])

    class ReadsTheSolver:
        def __float__(self):
            return solver.order_parameter()

    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        solver.step(ReadsTheSolver())
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        solver.set_phases([ReadsTheSolver(), 1.0])
    assert solver.get_phases() == [0.0, 1.0]
    assert solver.step(0.1) >= 0  # the borrow is released


def test_introspection():
    assert inspect.signature(S) == inspect.Signature.from_callable(
        lambda omega, coupling, phases, noise_amp=0.1: None)
    assert S.__module__ == "velkora_engine.velkora_engine"
    sigs = {name: getattr(S, name).__text_signature__ for name in (
        "step", "run", "step_tkrv", "run_tkrv", "order_parameter", "get_phases", "set_phases",
        "set_coupling", "set_field_pressure")}
    assert sigs == {
        "step": "($self, dt, seed=0)",
        "run": "($self, n_steps, dt, seed=0)",
        "step_tkrv": "($self, dt, seed=0, w_flat=..., sigma_g=0.0, h_flat=..., dwqz_weight=0.0)",
        "run_tkrv": "($self, n_steps, dt, seed=0, w_flat=..., sigma_g=0.0, h_flat=..., dwqz_weight=0.0)",
        "order_parameter": "($self)",
        "get_phases": "($self)",
        "set_phases": "($self, phases)",
        "set_coupling": "($self, coupling)",
        "set_field_pressure": "($self, f)",
    }
    assert all(getattr(S, name).__doc__ is None for name in sigs)  # no description
    assert not [a for a in dir(SOLO) if not a.startswith("_") and a not in sigs]


# --- the worker pool --------------------------------------------------------

POOL_RUN = """
import velkora_engine as ve, random
rnd = random.Random(1)
n = 61
s = ve.KuramotoSolver([rnd.uniform(-1, 1) for _ in range(n)],
                      [rnd.uniform(-0.2, 0.2) for _ in range(n * n)],
                      [rnd.uniform(0, 6) for _ in range(n)], 0.4)
rs = s.run(4, 0.05, 17) + s.run_tkrv(2, 0.05, 3, [0.1] * (n * n), 0.5, [], 0.0)
# phases no step leaves behind: -0.0 and one far beyond any reduction by π/2
s.set_phases([-0.0, 1e15] + s.get_phases()[2:])
rs += s.run(2, 0.05, 5)
print(repr((rs, s.get_phases())))
"""


def test_results_do_not_depend_on_the_pool_size(fresh):
    outputs = {fresh(f"import velkora_engine as ve; ve.set_num_threads({k})\n" + POOL_RUN)
               for k in (1, 2, 7)}
    outputs.add(fresh(POOL_RUN))
    assert len(outputs) == 1


def test_a_step_creates_the_pool_however_small_the_network(fresh):
    out = fresh("""
import velkora_engine as ve
s = ve.KuramotoSolver([1.0], [1.0], [0.0])
s.step(0.1)
try:
    ve.set_num_threads(2)
except ValueError as e:
    print(e)
""")
    assert out.strip() == "Cannot set thread pool: The global thread pool has already been initialized."
