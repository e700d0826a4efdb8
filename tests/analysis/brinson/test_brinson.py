import numpy as np
import pandas as pd
import pytest

from kestrum.analysis.brinson.brinson import brinson_attribution
from pandas_reference import aligned_sector_panels, brinson as reference
from kestrum.exceptions import AnalysisError

KEYS = ["allocation", "selection", "p_industry_weight", "b_industry_weight", "allocation_risk",
        "selection_risk"]
DATES = pd.bdate_range("2024-01-02", periods=6, name="date")


def random_tables(seed, n_dates=40, industries=("电子", "银行", "医药", "食品饮料", "计算机")):
    """Tables whose axes differ the ways callers' tables do (with 25 dates or more)."""
    rng = np.random.default_rng(seed)
    dates = pd.bdate_range("2023-03-01", periods=n_dates, name="date")
    ragged = n_dates >= 25

    def table(low, high, rows, cols):
        return pd.DataFrame(rng.uniform(low, high, (len(rows), len(cols))), index=rows,
                            columns=pd.Index(cols, name="industry"))

    p_cols, b_cols = list(industries[:-1]), list(industries[1:])
    wp = table(0.0, 0.3, dates.delete([3, 4] if ragged else []), p_cols)  # two benchmark-only dates
    wb = table(0.0, 0.3, dates.delete([10] if ragged else []), b_cols)
    wp.iloc[:, 1] = np.where(rng.random(len(wp)) < 0.3, 0.0, wp.iloc[:, 1])
    rp = table(-0.04, 0.04, dates, p_cols + ["仅收益"])  # a returns-only industry is dropped
    rb = table(-0.04, 0.04, dates.delete([20] if ragged else []), b_cols)
    if ragged:
        wp.iloc[5:9, 0] = np.nan  # a gap the forward fill closes
        rp.iloc[7, 2] = np.nan
    return wp, rp, wb, rb


def assert_matches(result, want):
    assert list(result) == KEYS
    for key in KEYS:
        assert result[key].name is None
        pd.testing.assert_series_equal(result[key], want[key].rename(None), check_exact=False,
                                       rtol=1e-9, atol=1e-15, obj=key)


@pytest.mark.parametrize("seed", range(5))
def test_matches_the_attribution_written_in_pandas(seed):
    tables = random_tables(seed)
    copies = [t.copy() for t in tables]
    assert_matches(brinson_attribution(*tables), reference(*tables))
    for table, copy in zip(tables, copies):
        pd.testing.assert_frame_equal(table, copy)


@pytest.mark.parametrize("seed", range(5))
def test_effects_add_up_to_the_compounded_excess_holding_return(seed):
    wp, rp, wb, rb = random_tables(seed)
    rp = rp.fillna(0.0)  # a missing return adds nothing to either side
    result = brinson_attribution(wp, rp, wb, rb)
    wp, rp, wb, rb = aligned_sector_panels(wp, rp, wb, rb)
    excess = (1 + (wp * rp).sum(axis=1)).prod() - (1 + (wb * rb).sum(axis=1)).prod()
    assert result["allocation"].sum() + result["selection"].sum() == pytest.approx(excess, abs=1e-13)
    # Effects that add up to the daily active return share out its standard deviation.
    risk = ((wp * rp).sum(axis=1) - (wb * rb).sum(axis=1)).std()
    ones = pd.Series(1.0, index=wp.index)
    unlinked = brinson_attribution(wp, rp, wb, rb, ones, ones)
    assert unlinked["allocation_risk"].sum() + unlinked["selection_risk"].sum() == pytest.approx(risk)


def frame(columns, dates=DATES[:3]):
    return pd.DataFrame(columns, index=dates[: len(next(iter(columns.values())))], dtype=float)


def test_industry_held_by_one_side_only():
    wp = frame({"A": [0.6, 0.6, 0.6], "P": [0.4, 0.4, 0.4]})
    rp = frame({"A": [0.01, 0.02, -0.01], "P": [0.03, -0.02, 0.01]})
    wb = frame({"A": [0.7, 0.7, 0.7], "B": [0.3, 0.3, 0.3]})
    rb = frame({"A": [0.02, 0.01, 0.0], "B": [-0.01, 0.02, 0.01]})
    kp, kb = pd.Series([1.1, 1.0, 0.9], index=DATES[:3]), pd.Series([0.95, 1.05, 1.0], index=DATES[:3])
    result = brinson_attribution(wp, rp, wb, rb, kp, kb)
    assert list(result["allocation"].index) == ["A", "B", "P"]
    # the benchmark alone holds B: its portfolio return is the benchmark's and it has no selection
    assert result["selection"]["B"] == 0.0
    assert result["allocation"]["B"] == pytest.approx((-0.3 * rb["B"] * kb).sum(), abs=1e-16)
    # the portfolio alone holds P: the benchmark takes its return
    assert result["allocation"]["P"] == pytest.approx((0.4 * rp["P"] * kb).sum(), abs=1e-16)
    assert result["selection"]["P"] == pytest.approx((0.4 * rp["P"] * (kp - kb)).sum(), abs=1e-16)
    np.testing.assert_allclose(result["p_industry_weight"], [0.6, 0.0, 0.4])
    np.testing.assert_allclose(result["b_industry_weight"], [0.7, 0.3, 0.0])


def test_date_of_the_portfolio_alone_carries_the_benchmark_weights():
    wp = frame({"A": [0.5, 0.5, 0.5], "B": [0.5, 0.5, 0.5]})
    rp = frame({"A": [0.01, 0.01, 0.01], "B": [0.02, 0.02, 0.02]})
    wb = pd.DataFrame({"A": [1.0, 0.2]}, index=DATES[[1, 2]])
    rb = pd.DataFrame({"A": [0.03, 0.04]}, index=DATES[[1, 2]])
    ones = pd.Series(1.0, index=DATES[:3])
    result = brinson_attribution(wp, rp, wb, rb, ones, ones)
    # date 0: benchmark weight 0 (before its first date), its returns taken from the portfolio
    # date 1: A held by both; B weight 0 on the benchmark side, so B takes the portfolio's return
    want_allocation = {"A": 0.5 * 0.01 - 0.5 * 0.03 + 0.3 * 0.04, "B": 0.5 * 0.02 * 3}
    want_selection = {"A": 0.5 * (0.01 - 0.01) + 0.5 * (0.01 - 0.03) + 0.5 * (0.01 - 0.04), "B": 0.0}
    for key, want in (("allocation", want_allocation), ("selection", want_selection)):
        np.testing.assert_allclose(result[key].to_numpy(), list(want.values()), atol=1e-16)
    np.testing.assert_allclose(result["b_industry_weight"], [1.2 / 3, 0.0])


def test_passed_coefficients_are_used_as_given():
    wp, rp, wb, rb = random_tables(11, n_dates=8)
    dates = wp.index.union(wb.index)
    # a coefficient beyond the dates is ignored, a date without one contributes nothing
    kp = pd.Series(1.2, index=dates.delete(2).append(pd.DatetimeIndex(["2030-01-01"])))
    kb = pd.Series(0.8, index=dates)
    result = brinson_attribution(wp, rp, wb, rb, kp, kb)
    assert_matches(result, reference(wp, rp, wb, rb, kp, kb))
    assert result["allocation"].notna().all() and result["selection_risk"].notna().all()


@pytest.mark.parametrize(
    "case",
    ["identical sides", "single date"],
)
def test_undefined_risk_gives_missing_risk_entries(case):
    wp, rp, wb, rb = random_tables(3, n_dates=1 if case == "single date" else 10)
    if case == "identical sides":
        wb, rb = wp, rp
    result = brinson_attribution(wp, rp, wb, rb)
    if case == "identical sides":
        np.testing.assert_allclose(result["allocation"], 0.0, atol=1e-18)
        np.testing.assert_allclose(result["selection"], 0.0, atol=1e-18)
    assert result["allocation_risk"].isna().all() and result["selection_risk"].isna().all()


def test_holding_return_below_total_loss_is_an_analysis_error():
    wp, wb = frame({"A": [2.0, 2.0]}), frame({"A": [1.0, 1.0]})
    rp, rb = frame({"A": [-0.8, 0.1]}), frame({"A": [0.01, 0.01]})
    with pytest.raises(AnalysisError, match="组合日收益率小于负1, 无法分析"):
        brinson_attribution(wp, rp, wb, rb)


@pytest.mark.parametrize(
    "args, kwargs",
    [
        (3, {}),
        (7, {}),
        (4, {"linking": None}),
        (5, {"portfolio_linking": None}),
    ],
)
def test_call_errors(args, kwargs):
    tables = random_tables(0, n_dates=3)
    arguments = (list(tables) + [None, None, None])[:args]
    with pytest.raises(TypeError):
        brinson_attribution(*arguments, **kwargs)


def test_arguments_by_name():
    wp, rp, wb, rb = random_tables(1)
    result = brinson_attribution(b_industry_returns=rb, b_industry_weight=wb, p_industry_returns=rp,
                                 p_industry_weight=wp, benchmark_linking=None)
    assert_matches(result, reference(wp, rp, wb, rb))
