"""KuramotoSolver steps of N = 1,000 oscillators against what a user would
write instead, each pair timed in one fresh process by interleaved medians:

- one worker against the NumPy trig identity
  omega + cos(th) * (K @ sin(th)) - sin(th) * (K @ cos(th)) with one BLAS thread;
- all workers against a numba `prange` loop of K[i, j] * sin(th[j] - th[i]);
- run(10) with 8 workers against 1 (separate processes), and run_tkrv(10) with
  a W matrix against the NumPy identity (no goal; the call converts its
  N x N W argument item by item, which costs more than the ten steps).

Both sides make the whole noiseless step: derivative, Euler update, wrap into
[0, 2π) and the order parameter. Trajectories are checked to agree first."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from goals import json_from_fresh_process, machine_line, report_goal  # noqa: E402

ONE_THREAD = {name: 1 for name in (
    "VELKORA_NUM_THREADS", "OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS",
    "NUMBA_NUM_THREADS")}

SETUP = r"""
import json, math, sys
import numpy as np
import velkora_engine as ve
sys.path.insert(0, BENCH_DIR)
from goals import interleaved_medians

N, DT, TWO_PI = 1000, 0.01, 6.283185307179586
rng = np.random.default_rng(1)
omega = rng.normal(0.0, 0.5, N)
K = rng.uniform(0.0, 2.0 / N, (N, N))
W = rng.uniform(-1.0 / N, 1.0 / N, (N, N))
phases0 = rng.uniform(0.0, TWO_PI, N)


def numpy_step(th, w=None, sigma_g=0.0):
    s, c = np.sin(th), np.cos(th)
    d = omega + c * (K @ s) - s * (K @ c)
    if w is not None:
        d = d + sigma_g * (c * (w @ s) - s * (w @ c))
    th = np.mod(th + d * DT, TWO_PI)
    return th, float(np.hypot(np.cos(th).mean(), np.sin(th).mean()))


def agree(ours, peer_step):
    th = phases0.copy()
    for r in ours.run(20, DT):
        th, peer_r = peer_step(th)
        assert abs(r - peer_r) < 1e-9, (r, peer_r)
    diff = np.abs(np.asarray(ours.get_phases()) - th)
    assert np.all(np.minimum(diff, TWO_PI - diff) < 1e-9)
"""

ONE_WORKER = SETUP + r"""
ours = ve.KuramotoSolver(omega, K, phases0, 0.1)
agree(ours, numpy_step)
state = [phases0.copy()]
def peer():
    state[0] = numpy_step(state[0])[0]
t_ours, t_peer = interleaved_medians(lambda: ours.step(DT), peer, samples=15, number=20)
W_flat = W.ravel()
tkrv_state = [phases0.copy()]
def peer_tkrv():
    tkrv_state[0] = numpy_step(tkrv_state[0], W, 0.5)[0]
tkrv_ours, tkrv_peer = interleaved_medians(
    lambda: ours.run_tkrv(10, DT, 0, W_flat, 0.5),
    lambda: [peer_tkrv() for _ in range(10)], samples=5)
print(json.dumps([t_ours, t_peer, tkrv_ours, tkrv_peer]))
"""

ALL_WORKERS = SETUP + r"""
import numba

@numba.njit(parallel=True, fastmath=False)
def numba_step(th, omega, K, dt):
    n = th.size
    d = np.empty(n)
    for i in numba.prange(n):
        s = 0.0
        for j in range(n):
            s += K[i, j] * math.sin(th[j] - th[i])
        d[i] = omega[i] + s
    out = np.empty(n)
    c = 0.0
    sn = 0.0
    for i in range(n):
        out[i] = (th[i] + d[i] * dt) % TWO_PI
        c += math.cos(out[i])
        sn += math.sin(out[i])
    return out, math.hypot(c / n, sn / n)

ours = ve.KuramotoSolver(omega, K, phases0, 0.1)
agree(ours, lambda th: numba_step(th, omega, K, DT))
state = [phases0.copy()]
def peer():
    state[0] = numba_step(state[0], omega, K, DT)[0]
t_ours, t_peer = interleaved_medians(lambda: ours.step(DT), peer, samples=15, number=20)
print(json.dumps([t_ours, t_peer, numba.get_num_threads()]))
"""

RUN_10 = SETUP + r"""
ours = ve.KuramotoSolver(omega, K, phases0, 0.1)
seeds = iter(range(1, 1 << 30))
t, _ = interleaved_medians(lambda: ours.run(10, DT, next(seeds)), lambda: None, samples=15)
print(json.dumps(t))
"""


def main():
    here = f"BENCH_DIR = {os.path.dirname(os.path.abspath(__file__))!r}\n"
    machine_line("KuramotoSolver steps")
    print(f"{'KuramotoSolver, N = 1000':40} {'ours ms':>9} {'peer ms':>9} {'ratio':>7}")

    t_ours, t_peer, tkrv_ours, tkrv_peer = json_from_fresh_process(here + ONE_WORKER, **ONE_THREAD)
    print(f"{'step, 1 worker / NumPy identity, 1 BLAS':40} {t_ours * 1e3:9.3f} {t_peer * 1e3:9.3f} "
          f"{t_peer / t_ours:7.2f}")
    report_goal("step one worker vs NumPy trig identity", t_peer / t_ours, 0.33)

    t_ours, t_peer, threads = json_from_fresh_process(here + ALL_WORKERS)
    label = f"step, all workers / numba prange ({threads})"
    print(f"{label:40} {t_ours * 1e3:9.3f} {t_peer * 1e3:9.3f} {t_peer / t_ours:7.2f}")
    report_goal("step all workers vs numba prange", t_peer / t_ours, 3)

    print(f"{'run_tkrv(10) with W, 1 worker / NumPy':40} {tkrv_ours * 1e3:9.3f} "
          f"{tkrv_peer * 1e3:9.3f} {tkrv_peer / tkrv_ours:7.2f}")

    t1 = json_from_fresh_process(here + RUN_10, VELKORA_NUM_THREADS=1)
    t8 = json_from_fresh_process(here + RUN_10, VELKORA_NUM_THREADS=8)
    print(f"{'run(10, noise), 8 workers / 1':40} {t8 * 1e3:9.3f} {t1 * 1e3:9.3f} {t1 / t8:7.2f}")
    report_goal("run(10) scaling, 8 workers over 1", t1 / t8, 6.5)


if __name__ == "__main__":
    main()
