"""A short tour of velkora_engine: what each building block does, on small inputs."""
import velkora_engine as ve


def section(title):
    print(f"\n== {title} ==")


def main():
    print(ve.__doc__, "version", ve.__version__)

    section("16-bit LFSR and the comparator encoder")
    lfsr = ve.Lfsr16()
    print("Lfsr16() steps:", [lfsr.step() for _ in range(6)])
    enc = ve.BitstreamEncoder(seed=1)
    ones = sum(enc.step(16384) for _ in range(65535))
    print(f"encoding x=16384 over one period: {ones} ones of 65535 "
          f"(p = {ones / 65535:.5f}, expected {(16384 - 1) / 65535:.5f})")

    section("Worker pool")
    ve.set_num_threads(0)
    print("set_num_threads(0) keeps the default size (one worker per available CPU)")


if __name__ == "__main__":
    main()
