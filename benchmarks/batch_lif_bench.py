"""batch_lif_run_multi against the same fixed-point LIF step vectorised over
the neurons with NumPy (one array operation per term per time step), measured
in one run; the two are first checked to give the same spikes and voltages."""
import os
import timeit

import numpy as np

import velkora_engine as ve

REPEAT = 5
N_NEURONS, N_STEPS = 4096, 1000
LEAK_K, GAIN_K = 32, 256
PARAMS = dict(data_width=16, fraction=8, v_rest=0, v_reset=0, v_threshold=256,
              refractory_period=2)


def wrap(x, width):
    """Two's-complement wrap of an int64 array to width mod 64 bits."""
    bits = width % 64
    if bits == 0:
        return np.zeros_like(x)
    if bits == 64:
        return x
    half = np.int64(1) << np.int64(bits - 1)
    return ((x + half) & ((half << 1) - 1)) - half


def to16(x):
    return x.astype(np.int16).astype(np.int64)  # astype wraps


def numpy_multi(currents, n_steps, leak_k, gain_k, data_width, fraction, v_rest, v_reset,
                v_threshold, refractory_period):
    w, w2, s = data_width % 64, (2 * data_width) % 64, fraction % 32
    n = currents.size
    v = np.full(n, v_rest, np.int64)
    counter = np.zeros(n, np.int64)
    spikes = np.zeros((n, n_steps), np.int32)
    voltages = np.zeros((n, n_steps), np.int16)
    drive = to16(wrap((gain_k * currents.astype(np.int64)) >> s, w))
    for t in range(n_steps):
        diff = to16(wrap(v_rest - v, w2))
        leak = to16(wrap((diff * leak_k) >> s, w))
        v_next = to16(wrap(v + drive + leak, w))
        crossing = v_next >= v_threshold
        k = np.where(crossing, refractory_period, counter)
        held = k > 0
        v = np.where(held, v_rest, np.where(crossing, v_reset, v_next))
        counter = np.where(held, k - 1, k)
        spikes[:, t] = crossing & ~held
        voltages[:, t] = wrap(v, w)
    return spikes, voltages


def best(fn, repeat=REPEAT):
    return min(timeit.repeat(fn, number=1, repeat=repeat))


def main():
    rng = np.random.default_rng(2024)
    currents = rng.integers(-200, 600, N_NEURONS).astype(np.int16)
    ours = lambda: ve.batch_lif_run_multi(N_NEURONS, N_STEPS, LEAK_K, GAIN_K, currents, **PARAMS)
    peer = lambda: numpy_multi(currents, N_STEPS, LEAK_K, GAIN_K, **PARAMS)

    s_ours, v_ours = ours()
    s_peer, v_peer = peer()
    assert np.array_equal(s_ours, s_peer) and np.array_equal(v_ours, v_peer)
    # The default period never reports a spike; check the spiking path too.
    spiking = dict(PARAMS, refractory_period=0)
    s0, v0 = ve.batch_lif_run_multi(64, 300, LEAK_K, GAIN_K, currents[:64], **spiking)
    p0, q0 = numpy_multi(currents[:64], 300, LEAK_K, GAIN_K, **spiking)
    assert s0.any() and np.array_equal(s0, p0) and np.array_equal(v0, q0)

    t_ours, t_peer = best(ours), best(peer, 3)
    steps = N_NEURONS * N_STEPS
    print(f"batch_lif_run_multi: {N_NEURONS} neurons x {N_STEPS} steps "
          f"({len(os.sched_getaffinity(0))} CPUs)")
    print(f"  ours  {t_ours * 1e3:9.2f} ms  ({t_ours / steps * 1e9:6.2f} ns per neuron-step)")
    print(f"  numpy {t_peer * 1e3:9.2f} ms  ({t_peer / steps * 1e9:6.2f} ns per neuron-step)")
    print(f"  speed-up {t_peer / t_ours:.1f}x")


if __name__ == "__main__":
    main()
