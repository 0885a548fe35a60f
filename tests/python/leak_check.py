"""Counts interpreter memory blocks left behind by repeated calls."""
import sys


def allocated_growth(call, rounds=3000):
    for _ in range(200):  # warm caches (interned strings, free lists)
        call()
    before = sys.getallocatedblocks()
    for _ in range(rounds):
        call()
    return sys.getallocatedblocks() - before


def swallow(fn, *args, **kwargs):
    """A call of fn that ignores whatever it raises."""
    def call():
        try:
            fn(*args, **kwargs)
        except BaseException:
            pass
    return call
