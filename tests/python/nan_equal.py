"""Exact comparison of float results where NaN counts as equal to NaN."""
import math


def same(got, want):
    """Asserts equal rows of floats, element by element, NaN equal to NaN."""
    assert len(got) == len(want)
    for g_row, w_row in zip(got, want):
        assert len(g_row) == len(w_row)
        for g, w in zip(g_row, w_row):
            assert (math.isnan(g) and math.isnan(w)) or g == w, (got, want)
