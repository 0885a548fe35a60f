"""batch_lif_run_multi, 4096 neurons x 1000 steps, against the loop a user
would write in numba for the same bits: a serial loop for one worker, a prange
loop over the neurons for all workers; and our own 8-worker time against our
1-worker time. Each pool size runs in its own process (the pool is fixed per
process); within one, ours and the peer are sampled in turn after checking
that they give the same spikes and voltages."""
import json
import os

import numpy as np

from goals import interleaved_medians, json_from_fresh_process, report_goal, subprocess_scaling

N_NEURONS, N_STEPS = 4096, 1000
LEAK_K, GAIN_K = 32, 256
PARAMS = dict(data_width=16, fraction=8, v_rest=0, v_reset=0, v_threshold=256,
              refractory_period=2)
SAMPLES = 15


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


def child(peer_name):
    """Ours against the named numba peer in this process; prints both as JSON."""
    import velkora_engine as ve

    rng = np.random.default_rng(2024)
    currents = rng.integers(-200, 600, N_NEURONS).astype(np.int16)
    args = (N_NEURONS, N_STEPS, LEAK_K, GAIN_K, currents)
    serial, parallel = numba_peers()
    peer_fn = serial if peer_name == "serial" else parallel
    # The same bits: the default period, a spiking period and a narrow register.
    for extra in ({}, dict(refractory_period=0), dict(data_width=9, fraction=5, v_threshold=100)):
        p = dict(PARAMS, **extra)
        got, want = ve.batch_lif_run_multi(*args, **p), peer_fn(*args, **p)
        assert all(np.array_equal(a, b) for a, b in zip(got, want)), extra
    t_ours, t_peer = interleaved_medians(lambda: ve.batch_lif_run_multi(*args, **PARAMS),
                                         lambda: peer_fn(*args, **PARAMS), samples=SAMPLES)
    print(json.dumps({"ours": t_ours, "peer": t_peer}))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    steps = N_NEURONS * N_STEPS
    print(f"batch_lif_run_multi: {N_NEURONS} neurons x {N_STEPS} steps "
          f"({len(os.sched_getaffinity(0))} CPUs)")
    # VELKORA_NUM_THREADS=0 is one worker per CPU, as numba's prange uses.
    rows = [("one worker", 1, "serial", "numba serial loop"),
            ("all workers", 0, "parallel", "numba prange loop")]
    for label, threads, peer, peer_label in rows:
        script = (f"import sys; sys.path.insert(0, {here!r}); import batch_lif_bench; "
                  f"batch_lif_bench.child({peer!r})")
        r = json_from_fresh_process(script, VELKORA_NUM_THREADS=threads)
        print(f"  {label}: ours {r['ours'] * 1e3:8.2f} ms ({r['ours'] / steps * 1e9:5.2f} ns per "
              f"neuron-step), {peer_label} {r['peer'] * 1e3:8.2f} ms")
        report_goal(f"{label} vs {peer_label}", r["peer"] / r["ours"], 2)
    seconds = subprocess_scaling(
        "import numpy as np, velkora_engine as ve\n"
        f"currents = np.random.default_rng(2024).integers(-200, 600, {N_NEURONS}).astype(np.int16)",
        f"ve.batch_lif_run_multi({N_NEURONS}, {N_STEPS}, {LEAK_K}, {GAIN_K}, currents)",
        samples=SAMPLES)
    print(f"  scaling: 1 worker {seconds[1] * 1e3:8.2f} ms, 8 workers {seconds[8] * 1e3:8.2f} ms")
    report_goal("8 workers vs 1", seconds[1] / seconds[8], 5)


if __name__ == "__main__":
    main()
