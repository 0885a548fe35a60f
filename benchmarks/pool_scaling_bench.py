"""How the pool's parallel sections scale: the same call with 8 workers against
1, each in its own process (VELKORA_NUM_THREADS). Goal: at least 5x."""
import os

from goals import report_goal, subprocess_scaling

ROWS = [
    ("DenseLayer(256, 128).forward_batch_numpy, 64 samples",
     "import numpy as np, velkora_engine as ve\n"
     "layer = ve.DenseLayer(256, 128, 1024, 7)\n"
     "x = np.random.default_rng(1).random((64, 256))",
     "layer.forward_batch_numpy(x, 3)", 20),
    ("batch_encode_numpy, 10,000 x 1024 bits",
     "import numpy as np, velkora_engine as ve\n"
     "p = np.random.default_rng(1).random(10000)",
     "ve.batch_encode_numpy(p, 1024, 3)", 10),
]


def main():
    print(f"pool scaling, 8 workers against 1 ({os.cpu_count()} CPUs)")
    for label, setup, call, number in ROWS:
        t = subprocess_scaling(setup, call, number=number)
        ratio = t[1] / t[8]
        print(f"{label:52} 1 worker {t[1] * 1e3:8.3f} ms  8 workers {t[8] * 1e3:8.3f} ms")
        report_goal(label, ratio, 5)


if __name__ == "__main__":
    main()
