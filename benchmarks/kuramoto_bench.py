"""KuramotoSolver steps of N = 1,000 oscillators against the NumPy way of doing
the same step (a full sine table, row sums, Gaussian noise, wrap, order
parameter), measured in one run; prints each ratio (NumPy time / ours). The
noise-free trajectories are first checked to agree. run_tkrv converts its
N x N W matrix from a list once per call, which the 10 steps amortise."""
import timeit

import numpy as np

import velkora_engine as ve

N = 1_000
DT = 0.01
NOISE = 0.1
STEPS = 10
REPEAT = 5
TWO_PI = 6.283185307179586


def best(fn, number):
    return min(timeit.repeat(fn, number=number, repeat=REPEAT)) / number


class NumpyKuramoto:
    def __init__(self, omega, coupling, phases, noise_amp):
        self.omega, self.k, self.theta, self.amp = omega, coupling, phases.copy(), noise_amp
        self.rng = np.random.default_rng(5)

    def step(self, dt, noisy=True, w=None, sigma_g=0.0, pressure=0.0):
        theta = self.theta
        table = np.sin(theta[None, :] - theta[:, None])
        d = self.omega + (self.k * table).sum(axis=1)
        if w is not None:
            d = d + sigma_g * (w * table).sum(axis=1) + pressure * np.cos(theta)
        if noisy:
            d = d + self.amp * self.rng.standard_normal(theta.size)
        self.theta = np.mod(theta + d * dt, TWO_PI)
        return float(np.abs(np.exp(1j * self.theta).mean()))


def main():
    rng = np.random.default_rng(1)
    omega = rng.normal(0.0, 0.5, N)
    coupling = rng.uniform(0.0, 2.0 / N, (N, N))
    phases = rng.uniform(0.0, TWO_PI, N)

    ours = ve.KuramotoSolver(omega, coupling, phases, NOISE)
    peer = NumpyKuramoto(omega, coupling, phases, NOISE)
    rs = ours.run(20, DT)
    peer_rs = [peer.step(DT, noisy=False) for _ in range(20)]
    assert np.allclose(rs, peer_rs, rtol=0, atol=1e-12), (rs[-1], peer_rs[-1])
    assert np.allclose(ours.get_phases(), peer.theta, rtol=0, atol=1e-11)

    seeds = iter(range(1, 1 << 30))
    w = rng.uniform(-1.0 / N, 1.0 / N, (N, N))
    w_flat = w.ravel().tolist()
    ours.set_field_pressure(0.2)
    rows = [
        (f"step, noise ({N} oscillators)", lambda: ours.step(DT, next(seeds)), lambda: peer.step(DT)),
        (f"run({STEPS}), noise", lambda: ours.run(STEPS, DT, next(seeds)),
         lambda: [peer.step(DT) for _ in range(STEPS)]),
        ("step, no noise", lambda: ours.step(DT), lambda: peer.step(DT, noisy=False)),
        (f"run_tkrv({STEPS}), noise, W, pressure", lambda: ours.run_tkrv(STEPS, DT, next(seeds), w_flat, 0.5),
         lambda: [peer.step(DT, w=w, sigma_g=0.5, pressure=0.2) for _ in range(STEPS)]),
    ]
    print(f"{'operation':34} {'ours ms':>9} {'numpy ms':>9} {'speed-up':>9}")
    for name, mine, theirs in rows:
        t_ours = best(mine, 5) * 1e3
        t_peer = best(theirs, 3) * 1e3
        print(f"{name:34} {t_ours:9.3f} {t_peer:9.3f} {t_peer / t_ours:8.1f}x")


if __name__ == "__main__":
    main()
