"""The core's linear curve against SciPy's interp1d(kind="linear", fill_value="extrapolate"),
bit for bit: random curves in any order, points on knots, between them and beyond both ends,
missing rates and tenors."""
import numpy as np
import pytest
from scipy.interpolate import interp1d

from kestrum import _core_hooks


def scipy_curve(x, y, points):
    with np.errstate(all="ignore"):
        return interp1d(x, y, kind="linear", fill_value="extrapolate")(points)


def random_case(rng):
    n = int(rng.integers(2, 12))
    x = rng.choice(np.array([0.08, 0.25, 0.5, 1, 2, 3, 5, 7, 10, 15, 20, 30, 50.0]), n, replace=False)
    x = x + rng.normal(0, 0.01, n) * rng.integers(0, 2)
    y = rng.normal(0.025, 0.01, n)
    if rng.random() < 0.2:
        y[rng.integers(n)] = np.nan
    if rng.random() < 0.1:
        x[rng.integers(n)] = np.nan
    if rng.random() < 0.1:
        x[rng.integers(n)] = x[rng.integers(n)]  # a repeated tenor
    points = np.concatenate([rng.uniform(-5, 60, 20), x, [np.nan, -0.0, 0.0]])
    return x, y, points


@pytest.mark.parametrize("seed", range(8))
def test_matches_scipy_bit_for_bit(seed):
    rng = np.random.default_rng(seed)
    for _ in range(250):
        x, y, points = random_case(rng)
        expected = scipy_curve(x, y, points)
        got = _core_hooks.linear_curve(x, y, points)
        np.testing.assert_array_equal(got, expected, err_msg=f"x={x!r} y={y!r}")


def test_points_on_knots_use_the_segment_on_their_left():
    # The segment right of 2 is broken by a missing rate; 2 itself still reads the left one.
    x, y = np.array([1.0, 2.0, 3.0]), np.array([0.01, 0.02, np.nan])
    got = _core_hooks.linear_curve(x, y, np.array([1.0, 2.0, 2.5, 0.0]))
    np.testing.assert_array_equal(got, scipy_curve(x, y, [1.0, 2.0, 2.5, 0.0]))
    assert got[1] == 0.02 and np.isnan(got[2])


@pytest.mark.parametrize("x, y", [([1.0], [0.02]), ([], []), ([1.0, 2.0], [0.02])])
def test_a_curve_needs_two_points_of_equal_length(x, y):
    with pytest.raises(ValueError):
        _core_hooks.linear_curve(np.array(x), np.array(y), np.array([1.0]))
