"""Correctly rounded tanh, sin, cos and log of a float, worked by mpmath: the
engine's own elementary functions round these exactly, where the C library's
may be an ulp off."""

import mpmath

_CONTEXT = mpmath.MPContext()
_CONTEXT.prec = 200  # far beyond the 53 bits, so one final rounding decides


def _rounded(fn, x: float) -> float:
    return float(fn(_CONTEXT.mpf(x)))


def tanh(x: float) -> float:
    return _rounded(_CONTEXT.tanh, x)


def sin(x: float) -> float:
    return _rounded(_CONTEXT.sin, x)


def cos(x: float) -> float:
    return _rounded(_CONTEXT.cos, x)


def log(x: float) -> float:
    return _rounded(_CONTEXT.log, x)
