import numpy as np
import pandas as pd
import pytest

from kestrum.analysis.linking import linking_coef
from kestrum.exceptions import AnalysisError

DATES = pd.date_range("2024-01-02", periods=3, freq="B")


def series(values, dates=DATES, name="return"):
    return pd.Series(values, index=dates[: len(values)], name=name, dtype=float)


@pytest.mark.parametrize(
    "p, b, expected",
    [
        ([0.01, 0.02], [0.0, 0.0], [1.0099836, 1.0050082]),
        ([0.05, 0.0, -0.02], [0.01, 0.0, 0.01], [None, 1.0245436, None]),
        ([0.0, 0.0, 0.0], [0.0, 0.0, 0.0], [1.0, 1.0, 1.0]),
        ([0.1, -1.0, 0.2], [0.0, 0.0, 0.0], [0.0, 0.0, 0.0]),
        ([0.1, np.nan], [0.0, 0.0], [None, 0.1 / np.log(1.1)]),
    ],
)
def test_coefficients(p, b, expected):
    coef = linking_coef(series(p), series(b))
    assert coef.dtype == np.float64
    pd.testing.assert_index_equal(coef.index, DATES[: len(p)])
    for got, want in zip(coef, expected):
        if want is not None:
            assert got == pytest.approx(want, abs=1e-7)


def test_linked_excess_is_compound_excess_on_random_returns():
    rng = np.random.default_rng(3)
    dates = pd.bdate_range("2023-01-02", periods=500)
    p = pd.Series(rng.normal(0.0004, 0.015, len(dates)), index=dates)
    b = pd.Series(rng.normal(0.0002, 0.012, len(dates)), index=dates)
    coef = linking_coef(p, b)
    np.testing.assert_allclose((coef * (p - b)).sum(), (1 + p).prod() - (1 + b).prod(), rtol=1e-10)


def test_empty_inputs_give_empty_result():
    coef = linking_coef(pd.Series([], dtype=float), pd.Series([], dtype=float))
    assert coef.empty and coef.dtype == np.float64


@pytest.mark.parametrize(
    "p, b",
    [
        ([-1.5, 0.1], [0.0, 0.0]),  # negative growth
        ([-1.5, -1.5], [0.0, 0.0]),  # two total losses whose product is positive
        ([0.0, 0.0], [-1.5, -1.5]),
    ],
)
def test_returns_below_total_loss_are_rejected(p, b):
    with pytest.raises(AnalysisError) as raised:
        linking_coef(series(p), series(b))
    assert raised.value.args == ("组合日收益率小于负1, 无法分析",)


def test_dates_are_matched_by_label_and_names_kept_only_when_shared():
    p = pd.Series([0.01, 0.02], index=DATES[[0, 2]], name="return")
    b = pd.Series([0.0, 0.0], index=DATES[[2, 1]], name="return")
    coef = linking_coef(p, b)
    expected = linking_coef(*p.align(b))
    pd.testing.assert_series_equal(coef, expected)
    pd.testing.assert_index_equal(coef.index, DATES)
    assert coef.name == "return"
    assert linking_coef(series([0.01], name="p"), series([0.0], name="b")).name is None


@pytest.mark.parametrize(
    "p_name, b_name, name",
    [("return", "return", "return"), ("p", "b", None), (None, None, None), (np.nan, float("nan"), np.nan)],
)
def test_result_carries_the_shared_name(p_name, b_name, name):
    coef = linking_coef(series([0.01, 0.02], name=p_name), series([0.0, 0.0], name=b_name))
    if isinstance(name, float):
        assert isinstance(coef.name, float) and np.isnan(coef.name)
    else:
        assert coef.name == name


def test_keywords_and_signature():
    coef = linking_coef(b_returns=series([0.0]), p_returns=series([0.01]))
    assert coef.iloc[0] == pytest.approx(1.0)
    with pytest.raises(TypeError):
        linking_coef(series([0.01]))
    assert "连接系数" in linking_coef.__doc__
