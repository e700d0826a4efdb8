import os
import sys

import numpy as np
import pandas as pd
import pytest

import movarex
from kestrum.analysis.stock_factor.molvane import (
    molvane_attribution, molvane_attribution_impl, molvane_attribution_live)
from kestrum.analysis.stock_factor.quobin import get_stock_index_factor_and_rtn_live
from kestrum.analysis.stock_factor.zantor import factor_equity_daily_attribution
from kestrum.exceptions import AnalysisError
from movarex import Market, sample

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "bench"))
import _reference  # noqa: E402

D = pd.Timestamp
NAN = float("nan")
DAYS = pd.DatetimeIndex(["2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05"], name="date")
END_OF_DAY_KEYS = ["portfolio_risk", "benchmark_risk", "active_risk", "portfolio_return", "portfolio_exposure",
                   "benchmark_return", "benchmark_exposure", "active_exposure", "active_return"]
TERMS = ["beta", "银行", "size", "specific_return", "other"]


def frame(rows, columns):
    return pd.DataFrame({c: [r[1][i] for r in rows] for i, c in enumerate(columns)},
                        index=pd.DatetimeIndex([D(r[0]) for r in rows], name="date"))


def series(pairs):
    return pd.Series([v for _, v in pairs], index=pd.DatetimeIndex([D(d) for d, _ in pairs], name="date"))


# The portfolio has no exposures on 2024-01-04 and an exposure without factor returns (liquidity);
# the benchmark starts on 2024-01-03; "size" has returns but no exposures; 2024-01-04 has no factor
# returns.
P_ZANTOR = frame([("2024-01-02", (1.0, 0.5, 2.0)), ("2024-01-03", (1.2, 0.6, 2.0)), ("2024-01-05", (0.8, 0.4, 2.0))],
                 ["beta", "银行", "liquidity"])
B_ZANTOR = frame([("2024-01-03", (1.0, 0.3)), ("2024-01-04", (1.1, 0.3)), ("2024-01-05", (0.9, 0.3))],
                 ["beta", "银行"])
P_STOCK = series([("2024-01-02", 0.012), ("2024-01-03", -0.02), ("2024-01-05", 0.004)])
B_STOCK = series([("2024-01-03", -0.015), ("2024-01-04", 0.01), ("2024-01-05", 0.003)])
# A total return outside the exposure dates takes no part.
P_TOTAL = series([("2023-12-29", 0.5), ("2024-01-02", 0.015), ("2024-01-03", -0.018), ("2024-01-04", 0.002),
                  ("2024-01-05", 0.005)])
B_TOTAL = series([("2024-01-02", 0.0), ("2024-01-03", -0.014), ("2024-01-04", 0.011), ("2024-01-05", 0.0035)])
ARGS = (P_ZANTOR, B_ZANTOR, P_STOCK, B_STOCK, P_TOTAL, B_TOTAL)
FACTOR_RETURNS = {"2024-01-02": (0.01, 0.002, 0.001), "2024-01-03": (-0.02, 0.001, 0.002),
                  "2024-01-05": (0.005, -0.003, 0.003)}


@pytest.fixture
def market(use_market):
    rows = [("v1", "sw2021", D(d), f, v) for d, values in FACTOR_RETURNS.items()
            for f, v in zip(["beta", "银行", "size"], values)]
    returns = pd.DataFrame(rows, columns=["model", "industry_mapping", "date", "factor", "value"])
    return use_market(Market(["2023-12-29"] + list(DAYS), factor_returns=returns))


def unit_coefficients(day):
    return pd.Series((DAYS == D(day)).astype(float), index=DAYS)


# The portfolio's daily terms: on 2024-01-04 it carries its 2024-01-03 exposures, has a stock
# return of 0 and no factor returns.
@pytest.mark.parametrize("day, terms", [
    ("2024-01-02", [1.0 * 0.01, 0.5 * 0.002, 0.0, 0.012 - 0.011, 0.015 - 0.012]),
    ("2024-01-03", [1.2 * -0.02, 0.6 * 0.001, 0.0, -0.02 + 0.0234, -0.018 + 0.02]),
    ("2024-01-04", [0.0, 0.0, 0.0, 0.0, 0.002]),
    ("2024-01-05", [0.8 * 0.005, 0.4 * -0.003, 0.0, 0.004 - 0.0028, 0.001]),
])
def test_daily_portfolio_terms(market, day, terms):
    got = molvane_attribution(*ARGS, portfolio_linking=unit_coefficients(day),
                              benchmark_linking=unit_coefficients(day))
    np.testing.assert_allclose(got["portfolio_return"].to_numpy(), terms, atol=1e-15)
    assert list(got["portfolio_return"].index) == TERMS
    assert got["portfolio_return"].sum() == pytest.approx(P_TOTAL[D(day)], abs=1e-15)
    assert got["benchmark_return"].sum() == pytest.approx(B_TOTAL[D(day)], abs=1e-15)


def test_mean_exposures(market):
    got = molvane_attribution(*ARGS)
    assert list(got) == END_OF_DAY_KEYS
    # Means over all four dates: the benchmark's 2024-01-02 counts as 0.
    pd.testing.assert_series_equal(got["portfolio_exposure"], pd.Series(
        [1.05, 0.525, 2.0, NAN, NAN], index=["beta", "银行", "liquidity", "specific_return", "other"]), rtol=1e-12)
    pd.testing.assert_series_equal(got["benchmark_exposure"], pd.Series(
        [0.75, 0.225, NAN, NAN], index=["beta", "银行", "specific_return", "other"]), rtol=1e-12)
    # Label lists that differ give the sorted union, missing where one side lacks the label.
    pd.testing.assert_series_equal(got["active_exposure"], pd.Series(
        [0.3, NAN, 0.3, NAN, NAN], index=["beta", "liquidity", "银行", "specific_return", "other"]), rtol=1e-12)


def test_live_factor_returns_count_for_their_calendar_date(market):
    got = molvane_attribution_live(*ARGS, portfolio_linking=pd.Series(1.0, index=DAYS),
                                   benchmark_linking=pd.Series(1.0, index=DAYS))
    assert list(got) == END_OF_DAY_KEYS[3:]
    # The live answer is the last day's returns stamped 15:00: the only day with factor terms.
    np.testing.assert_allclose(got["portfolio_return"][["beta", "银行", "size"]], [0.8 * 0.005, 0.4 * -0.003, 0.0])
    assert got["portfolio_return"].sum() == pytest.approx(0.004, abs=1e-15)
    impl = molvane_attribution_impl(*ARGS, None, None, "v1", True, "sw2021")
    pd.testing.assert_series_equal(impl["active_return"], molvane_attribution_live(*ARGS)["active_return"])


@pytest.mark.parametrize("p_total, b_total, flat", [
    (P_TOTAL, pd.Series(0.0, index=DAYS), "benchmark_risk"),
    (B_TOTAL, B_TOTAL, "active_risk"),
])
def test_risk_of_a_side_that_does_not_move_is_zero(market, p_total, b_total, flat):
    got = molvane_attribution(P_ZANTOR, B_ZANTOR, P_STOCK, B_STOCK, p_total, b_total)
    assert (got[flat] == 0.0).all() and list(got[flat].index) == TERMS
    assert got["portfolio_risk"].notna().all()


def test_risk_without_spread_is_empty(market):
    got = molvane_attribution(P_ZANTOR, B_ZANTOR, P_STOCK, B_STOCK, pd.Series(0.0, index=DAYS), B_TOTAL)
    assert got["portfolio_risk"].isna().all()  # 0 over 0: no zero test on the portfolio side
    one_day = [t.iloc[:1] for t in (P_ZANTOR, P_ZANTOR, P_STOCK, P_STOCK, P_TOTAL.iloc[1:], B_TOTAL)]
    single = molvane_attribution(*one_day)
    for key in ("portfolio_risk", "benchmark_risk", "active_risk"):
        assert single[key].isna().all()


@pytest.mark.parametrize("call, error", [
    (lambda: molvane_attribution(*ARGS, industry_mapping=None), TypeError),
    (lambda: molvane_attribution_live(*ARGS, industry_mapping=b"sw2021"), TypeError),
    (lambda: molvane_attribution_impl(*ARGS, industry_mapping=None), TypeError),
    (lambda: molvane_attribution(*ARGS[:5]), TypeError),
    (lambda: molvane_attribution(*ARGS, None, None, "v1", "sw2021", "extra"), TypeError),
    (lambda: molvane_attribution(P_ZANTOR.to_numpy(), *ARGS[1:]), TypeError),
    (lambda: molvane_attribution(P_ZANTOR, B_ZANTOR, P_STOCK.iloc[::-1], *ARGS[3:]), AssertionError),
    (lambda: molvane_attribution(P_ZANTOR, B_ZANTOR, P_STOCK.iloc[1:], *ARGS[3:]), ValueError),
    (lambda: molvane_attribution(*ARGS, portfolio_linking=pd.Series(1.0, index=DAYS[1:])), ValueError),
    (lambda: molvane_attribution(P_ZANTOR, B_ZANTOR, P_STOCK, B_STOCK, P_TOTAL.replace(-0.018, -1.5), B_TOTAL),
     AnalysisError),
    (lambda: molvane_attribution(*(x.iloc[:0] for x in ARGS)), IndexError),
])
def test_refused_arguments(market, monkeypatch, call, error):
    monkeypatch.setattr(movarex, "get_live_factor_return", None)  # a refusal comes before any request
    if error is TypeError:
        monkeypatch.setattr(movarex, "get_factor_return", None)
    with pytest.raises(error):
        call()


@pytest.fixture(scope="module")
def sample_sides():
    """A random portfolio of 20 stocks and the 000300 index over 80 days of a sample market."""
    market = sample.build(seed=5, n_stocks=60, start="2023-01-01", end="2023-06-30", n_hk_stocks=2, n_funds=2,
                          n_bonds=2, n_convertibles=2)
    with movarex.use_market(market):
        rng = np.random.default_rng(5)
        stocks = market.table("instruments").query("asset_type == 'stock'")["order_book_id"].to_numpy()
        days = pd.DatetimeIndex(market.exchange_calendar[5:85], name="date")
        index = pd.MultiIndex.from_tuples([(d, s) for d in days for s in rng.choice(stocks, 20, replace=False)],
                                          names=["date", "order_book_id"])
        weights = pd.Series(rng.uniform(0.0, 0.09, len(index)), index=index)
        returns = pd.Series(market.returns_wide.stack().reindex(index).to_numpy(), index=index)
        p_zantor = factor_equity_daily_attribution(weights, returns, days, "v1", "sw2021")["exposure"]
        p_stock = (weights * returns).groupby(level="date").sum()
        b_days = days[10:]
        b_zantor = get_stock_index_factor_and_rtn_live("000300.XSHG", b_days, industry_mapping="sw2021")[0]
        b_stock = pd.Series(market.returns_wide["000300.XSHG"].reindex(b_days).to_numpy(), index=b_days)
        p_total = p_stock + rng.normal(0.0, 0.002, len(p_stock))
        b_total = b_stock + rng.normal(0.0, 0.001, len(b_stock))
    return market, (p_zantor, b_zantor, p_stock, b_stock, p_total, b_total)


def test_identities_on_a_sample_portfolio(use_market, sample_sides):
    market, sides = sample_sides
    use_market(market)
    p_zantor, b_zantor, p_stock, b_stock, p_total, b_total = sides
    dates = p_zantor.index.union(b_zantor.index)
    got = molvane_attribution(*sides)
    # Linked terms add up to each side's compound return over the period.
    p_growth = (1 + p_total.reindex(dates, fill_value=0.0)).prod() - 1
    b_growth = (1 + b_total.reindex(dates, fill_value=0.0)).prod() - 1
    assert got["portfolio_return"].sum() == pytest.approx(p_growth, abs=1e-13)
    assert got["benchmark_return"].sum() == pytest.approx(b_growth, abs=1e-13)
    assert got["active_return"].sum() == pytest.approx(p_growth - b_growth, abs=1e-13)
    # Day by day the terms add up to the day's return.
    for day in dates[[0, 7, 33, -1]]:
        unit = pd.Series((dates == day).astype(float), index=dates)
        daily = molvane_attribution(*sides, portfolio_linking=unit, benchmark_linking=unit)
        assert daily["portfolio_return"].sum() == pytest.approx(p_total.get(day, 0.0), abs=1e-15)
        assert daily["benchmark_return"].sum() == pytest.approx(b_total.get(day, 0.0), abs=1e-15)
    want = _reference.molvane_attribution(*sides)
    for key in END_OF_DAY_KEYS:
        pd.testing.assert_series_equal(got[key], want[key], rtol=1e-9, atol=1e-15, check_names=False)
