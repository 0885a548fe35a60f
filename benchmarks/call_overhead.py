"""Call overhead of the smallest bound methods against built-in C methods of
the same shape, measured in one run (the ratio is what counts on a noisy
machine). Goal: at most 1.5x."""
import timeit

import velkora_engine as ve

N = 2_000_000
REPEAT = 7


def best(stmt, env):
    return min(timeit.repeat(stmt, globals=env, number=N, repeat=REPEAT)) / N


def main():
    lfsr = ve.Lfsr16()
    enc = ve.BitstreamEncoder()
    env = {
        "step": lfsr.step,
        "bit_length": (1).bit_length,
        "enc_step": enc.step,
        "to_bytes": (65535).to_bytes,
    }
    rows = [
        ("Lfsr16().step()", "step()", "(1).bit_length()", "bit_length()"),
        ("BitstreamEncoder.step(x)", "enc_step(32768)", "(65535).to_bytes(2)", "to_bytes(2)"),
    ]
    print(f"{'call':28} {'ours ns':>9} {'peer':22} {'peer ns':>9} {'ratio':>7}")
    for name, ours, peer_name, peer in rows:
        t_ours = best(ours, env) * 1e9
        t_peer = best(peer, env) * 1e9
        print(f"{name:28} {t_ours:9.1f} {peer_name:22} {t_peer:9.1f} {t_ours / t_peer:7.2f}x")


if __name__ == "__main__":
    main()
