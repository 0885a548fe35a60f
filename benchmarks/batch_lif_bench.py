"""batch_lif_run_multi against the loop a user would write in numba for the
same bits: 4096 neurons x 1000 steps (results far beyond the caches) with a
serial loop for one worker and a prange loop over the neurons for all
workers, 256 x 1000 (results in cache) with the serial loop for one worker;
and our own 8-worker time against our 1-worker time at 4096 x 1000. A check process first confirms that ours and the peers give
the same spikes and voltages. Then ours and the peer are each timed in a
fresh process of their own, taking turns: the pool size is fixed per process,
and in a shared process the idle threads of either side (our workers spin
briefly after a section, numba's threads after a prange loop) would take the
CPUs from the other side's timed calls, a cost neither has on its own."""
import json
import os

import numpy as np

from goals import (alternating_fresh_processes, json_from_fresh_process, machine_line,
                   median_call_seconds, report_goal, subprocess_scaling)

N_NEURONS, N_STEPS = 4096, 1000
LEAK_K, GAIN_K = 32, 256
PARAMS = dict(data_width=16, fraction=8, v_rest=0, v_reset=0, v_threshold=256,
              refractory_period=2)
SAMPLES = 15
# Fresh processes per side and pool size, taking turns: the median damps the
# calls that another process on the machine slowed down.
ROUNDS = 5


def numba_peers():
    """(serial, prange) numba forms of batch_lif_run_multi."""
    from numba import njit, prange

    @njit(inline="always")
    def wrap(x, bits):
        if bits == 0:
            return 0
        drop = 64 - bits
        return (np.int64(x) << drop) >> drop

    @njit(inline="always")
    def run_row(current, n_steps, leak_k, gain_k, w, w2, s, v_rest, v_reset, v_threshold,
                period, spikes, voltages):
        drive = np.int16(wrap((np.int32(gain_k) * np.int32(current)) >> s, w))
        v, counter = np.int32(v_rest), np.int32(0)
        for t in range(n_steps):
            diff = np.int16(wrap(v_rest - v, w2))
            leak = np.int16(wrap((np.int32(diff) * leak_k) >> s, w))
            v_next = np.int16(wrap(np.int32(v) + drive + leak, w))
            crossing = v_next >= v_threshold
            k = period if crossing else counter
            spike = 0
            if k > 0:
                v, counter = v_rest, k - 1
            else:
                v, counter = (v_reset if crossing else v_next), k
                spike = 1 if crossing else 0
            spikes[t] = spike
            voltages[t] = np.int16(wrap(v, w))

    def make(parallel):
        @njit(parallel=parallel)
        def multi(n_neurons, n_steps, leak_k, gain_k, currents, data_width, fraction, v_rest,
                  v_reset, v_threshold, refractory_period):
            spikes = np.zeros((n_neurons, n_steps), np.int32)
            voltages = np.zeros((n_neurons, n_steps), np.int16)
            w, w2, s = data_width % 64, (2 * data_width) % 64, fraction % 32
            for n in prange(n_neurons):
                run_row(currents[n], n_steps, leak_k, gain_k, w, w2, s, v_rest, v_reset,
                        v_threshold, refractory_period, spikes[n], voltages[n])
            return spikes, voltages
        return multi

    return make(False), make(True)


def run_args(n_neurons=N_NEURONS, n_steps=N_STEPS):
    rng = np.random.default_rng(2024)
    return (n_neurons, n_steps, LEAK_K, GAIN_K, rng.integers(-200, 600, n_neurons).astype(np.int16))


def check():
    """Asserts that ours and both numba peers give the same bits; prints true."""
    import velkora_engine as ve

    args = run_args()
    # The default period, a spiking period and a narrow register.
    for extra in ({}, dict(refractory_period=0), dict(data_width=9, fraction=5, v_threshold=100)):
        p = dict(PARAMS, **extra)
        got = ve.batch_lif_run_multi(*args, **p)
        for peer_fn in numba_peers():
            want = peer_fn(*args, **p)
            assert all(np.array_equal(a, b) for a, b in zip(got, want)), extra
    print(json.dumps(True))


def child(side, n_neurons, n_steps):
    """Median seconds of one side ("ours", "serial" or "parallel") alone in
    this process, after a warm-up call (numba compiles on its first)."""
    args = run_args(n_neurons, n_steps)
    if side == "ours":
        import velkora_engine as ve
        fn = ve.batch_lif_run_multi
    else:
        serial, parallel = numba_peers()
        fn = serial if side == "serial" else parallel
    fn(*args, **PARAMS)
    # Samples of at least ~2 million neuron-steps, so the clock's grain does not count.
    number = max(1, 2_000_000 // (n_neurons * n_steps))
    print(json.dumps(median_call_seconds(lambda: fn(*args, **PARAMS), samples=SAMPLES,
                                         number=number)))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    machine_line("batch_lif_run_multi")
    # VELKORA_NUM_THREADS=0 is one worker per CPU, as numba's prange uses.
    rows = [(N_NEURONS, N_STEPS, "one worker", 1, "serial", "numba serial loop"),
            (N_NEURONS, N_STEPS, "all workers", 0, "parallel", "numba prange loop"),
            (256, N_STEPS, "one worker", 1, "serial", "numba serial loop")]
    script = f"import sys; sys.path.insert(0, {here!r}); import batch_lif_bench; batch_lif_bench.%s"
    json_from_fresh_process(script % "check()")
    for n_neurons, n_steps, label, threads, peer, peer_label in rows:
        sides = {side: script % f"child({side!r}, {n_neurons}, {n_steps})" for side in ("ours", peer)}
        r = alternating_fresh_processes(sides, rounds=ROUNDS, VELKORA_NUM_THREADS=threads)
        steps = n_neurons * n_steps
        print(f"  {n_neurons} x {n_steps}, {label}: ours {r['ours'] * 1e3:8.2f} ms "
              f"({r['ours'] / steps * 1e9:5.2f} ns per neuron-step), {peer_label} "
              f"{r[peer] * 1e3:8.2f} ms ({r[peer] / steps * 1e9:5.2f} ns)")
        report_goal(f"{n_neurons} x {n_steps} {label} vs {peer_label}", r[peer] / r["ours"], 2)
    seconds = subprocess_scaling(
        "import numpy as np, velkora_engine as ve\n"
        f"currents = np.random.default_rng(2024).integers(-200, 600, {N_NEURONS}).astype(np.int16)",
        f"ve.batch_lif_run_multi({N_NEURONS}, {N_STEPS}, {LEAK_K}, {GAIN_K}, currents)",
        rounds=ROUNDS, samples=SAMPLES)
    print(f"  {N_NEURONS} x {N_STEPS} scaling: 1 worker {seconds[1] * 1e3:8.2f} ms, 8 workers "
          f"{seconds[8] * 1e3:8.2f} ms")
    report_goal(f"{N_NEURONS} x {N_STEPS} 8 workers vs 1", seconds[1] / seconds[8], 5)


if __name__ == "__main__":
    main()
