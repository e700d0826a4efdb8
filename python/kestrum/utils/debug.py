"""Debugging assertions used inside the analyses."""
import os

import numpy as np
import pandas as pd


def is_debug_on():
    """Expensive consistency checks run only when KESTRUM_DEBUG is set to a true value."""
    return os.environ.get("KESTRUM_DEBUG", "").strip().lower() in ("1", "true", "yes", "on")


def assert_sequence_equal(a, b, check_type=True):
    a = list(a)
    b = list(b)
    if len(a) != len(b):
        raise AssertionError(f"sequences differ in length: {len(a)} != {len(b)}")
    for i, (x, y) in enumerate(zip(a, b)):
        if check_type and type(x) is not type(y):
            raise AssertionError(f"element {i} differs in type: {type(x).__name__} != {type(y).__name__}")
        if not x == y:
            raise AssertionError(f"element {i} differs: {x!r} != {y!r}")


def assert_index_equal(left, right, **kwargs):
    pd.testing.assert_index_equal(left, right, **kwargs)


def assert_every_element_equal(values, expected, rtol=1e-9, atol=1e-9):
    """Every element equals ``expected`` within tolerance; NaN counts as a difference."""
    arr = np.asarray(values, dtype=float).ravel()
    bad = ~np.isclose(arr, expected, rtol=rtol, atol=atol)
    if bad.any():
        first = int(np.flatnonzero(bad)[0])
        raise AssertionError(
            f"{int(bad.sum())} of {arr.size} elements differ from {expected!r}; first at {first}: {arr[first]!r}"
        )
