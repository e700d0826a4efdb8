import numpy as np
import pandas as pd
import pytest

import movarex
from kestrum.analysis.stock_factor import zantor
from kestrum.analysis.stock_factor.zantor import _safe_multiply, factor_equity_daily_attribution
from kestrum.exceptions import MissingData
from movarex import Market, sample
from pandas_reference import factor_equity_daily_attribution as reference_exposures

D = pd.Timestamp
NAN = float("nan")
EXCHANGE = ["2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05", "2024-01-08", "2024-01-09"]
KEYS = ["exposure", "normalized_exposure", "industry_exposure", "industry_returns"]


class StrSub(str):
    pass


def exposure_rows(rows):
    """(stock, reporting day, beta, size) -> the market's exposure table (comovement 1)."""
    frame = pd.DataFrame(rows, columns=["order_book_id", "date", "beta", "size"])
    return frame.assign(model="v1", date=pd.to_datetime(frame["date"]), comovement=1.0)


def small_market(exposures, industries=(("A", "银行"), ("B", "电子"), ("C", "电子"))):
    return Market(EXCHANGE, factor_exposures=exposure_rows(exposures),
                  industries=pd.DataFrame([("shenwan", s, "2000-01-01", i) for s, i in industries],
                                          columns=["standard", "order_book_id", "start_date", "industry"]))


def holdings(rows):
    """(return date, stock, weight, return) -> (weights, returns) Series."""
    index = pd.MultiIndex.from_tuples([(D(d), s) for d, s, _, _ in rows], names=["date", "order_book_id"])
    return (pd.Series([w for *_, w, _ in rows], index=index, dtype=float),
            pd.Series([r for *_, r in rows], index=index, dtype=float))


def dates(*values):
    return pd.DatetimeIndex([D(v) for v in values], name="date")


# A reports for every day but 2024-01-05; B misses 2024-01-03 and reports a later day, whose
# values must not reach back to the holding of 2024-01-04; B's size is missing on 2024-01-04.
# C is held on 2024-01-03 without any exposure. Nothing is held on 2024-01-09.
EXPOSURES = [("A", "2024-01-02", 1.0, 0.5), ("A", "2024-01-03", 2.0, 0.5), ("A", "2024-01-04", 3.0, 0.5),
             ("A", "2024-01-08", 4.0, 0.5), ("B", "2024-01-02", 10.0, -1.0), ("B", "2024-01-04", 30.0, NAN)]
HOLDINGS = [("2024-01-03", "A", 0.6, 0.01), ("2024-01-03", "B", 0.4, -0.01), ("2024-01-03", "C", 1.0, 0.5),
            ("2024-01-04", "A", 0.6, 0.02), ("2024-01-04", "B", 0.4, 0.05),
            ("2024-01-05", "A", 0.6, 0.03), ("2024-01-05", "B", 0.4, 0.02)]
REQUESTED = dates("2024-01-03", "2024-01-04", "2024-01-05", "2024-01-08", "2024-01-09")


@pytest.fixture
def result(use_market):
    use_market(small_market(EXPOSURES))
    return factor_equity_daily_attribution(*holdings(HOLDINGS), dates=REQUESTED, model="v1",
                                           industry_mapping="sw2021")


def test_worked_case(result):
    assert list(result) == KEYS
    # 2024-01-08 has no row of its own and carries 2024-01-05; 2024-01-09 has exposure rows but
    # no holding.
    expected = pd.DataFrame({
        "beta": [0.6 * 1 + 0.4 * 10, 0.6 * 2 + 0.4 * 10, 0.6 * 3 + 0.4 * 30, 13.8, 0.0],
        "size": [0.6 * 0.5 - 0.4, 0.3 - 0.4, 0.3 - 0.4, -0.1, 0.0],
        "comovement": [1.0, 1.0, 1.0, 1.0, 0.0],
        "银行": [0.6, 0.6, 0.6, 0.6, 0.0],
        "电子": [0.4, 0.4, 0.4, 0.4, 0.0],
    }, index=REQUESTED)
    pd.testing.assert_frame_equal(result["exposure"], expected, rtol=1e-12)
    # C's weight counts in the day's sum although C has no exposure.
    normalized = expected.copy()
    normalized.iloc[0] = expected.iloc[0] / 2.0
    pd.testing.assert_frame_equal(result["normalized_exposure"], normalized, rtol=1e-12)
    pd.testing.assert_frame_equal(result["industry_exposure"], expected[["银行", "电子"]], rtol=1e-12)
    # B's 2024-01-04 holding has no exposure row of its own day: no industry return from it.
    returns = pd.DataFrame({"银行": [0.01, 0.02, 0.03, 0.0, 0.0], "电子": [-0.01, 0.0, 0.02, 0.0, 0.0]},
                           index=REQUESTED)
    pd.testing.assert_frame_equal(result["industry_returns"], returns, rtol=1e-12)


def test_a_holding_never_takes_a_later_exposure(use_market):
    # B holds from 2024-01-03 on but reports only for 2024-01-04 (serving 2024-01-05).
    use_market(small_market([("A", "2024-01-02", 1.0, 1.0), ("B", "2024-01-04", 5.0, 5.0)]))
    weights, returns = holdings([("2024-01-03", "B", 1.0, 0.0), ("2024-01-04", "B", 1.0, 0.0),
                                 ("2024-01-05", "B", 1.0, 0.0)])
    got = factor_equity_daily_attribution(weights, returns, dates("2024-01-03", "2024-01-04", "2024-01-05"),
                                          "v1", "sw2021")
    assert got["exposure"]["beta"].tolist() == [0.0, 0.0, 5.0]


def test_industry_returns_of_a_zero_industry_exposure(use_market):
    use_market(small_market([("A", "2024-01-02", 1.0, 1.0), ("B", "2024-01-02", 1.0, 1.0),
                             ("C", "2024-01-02", 1.0, 1.0)],
                            industries=(("A", "银行"), ("B", "银行"), ("C", "电子"))))
    # A long-short pair nets the bank exposure to 0 with returns that do not net out; C's weight is 0.
    weights, returns = holdings([("2024-01-03", "A", 0.5, 0.02), ("2024-01-03", "B", -0.5, 0.01),
                                 ("2024-01-03", "C", 0.0, 0.03)])
    got = factor_equity_daily_attribution(weights, returns, dates("2024-01-03"), "v1", "sw2021")
    assert got["industry_returns"].loc[D("2024-01-03")].to_dict() == {"银行": np.inf, "电子": 0.0}


def test_missing_exposures_name_the_stocks_and_the_window(use_market):
    use_market(small_market([("A", "2024-01-08", 1.0, 1.0)]))
    weights, returns = holdings([("2024-01-04", "B", 0.5, 0.0), ("2024-01-05", "A", 0.5, 0.0)])
    with pytest.raises(MissingData) as caught:
        factor_equity_daily_attribution(weights, returns, dates("2024-01-04", "2024-01-05"), "v1", "sw2021")
    assert caught.value.args == ("因子暴露度数据", ["A", "B"], [D("2024-01-03"), D("2024-01-04")])


def test_a_client_value_error_becomes_missing_data(use_market, monkeypatch):
    use_market(small_market(EXPOSURES))

    def refuse(*args, **kwargs):
        raise movarex.MarketDateError("no such day")

    monkeypatch.setattr(movarex, "get_zantor", refuse)
    with pytest.raises(MissingData):
        factor_equity_daily_attribution(*holdings(HOLDINGS), REQUESTED, "v1", "sw2021")


@pytest.mark.parametrize("args, error", [
    (dict(industry_mapping=None), TypeError),
    (dict(industry_mapping=StrSub("sw2021")), TypeError),
    (dict(stock_weights=[0.5]), TypeError),
    (dict(stock_returns=pd.DataFrame({"r": [0.1]})), TypeError),
    (dict(stock_returns=pd.Series([0.1])), AssertionError),  # the debugging module's index check
    (dict(stock_weights="three levels"), ValueError),
    (dict(dates=pd.DatetimeIndex([])), IndexError),
])
def test_refused_arguments(use_market, args, error):
    use_market(small_market(EXPOSURES))
    weights, returns = holdings(HOLDINGS)
    call = dict(stock_weights=weights, stock_returns=returns, dates=REQUESTED, model="v1", industry_mapping="sw2021")
    if args.get("stock_weights") == "three levels":
        index = pd.MultiIndex.from_arrays([weights.index.get_level_values(0), weights.index.get_level_values(1),
                                           ["stock"] * len(weights)])
        args = dict(stock_weights=weights.set_axis(index), stock_returns=returns.set_axis(index))
    call.update(args)
    with pytest.raises(error):
        factor_equity_daily_attribution(**call)


def test_level_names_are_free_and_inputs_untouched(result, use_market):
    weights, returns = holdings(HOLDINGS)
    weights.index = weights.index.set_names(["t", "id"])
    returns.index = returns.index.set_names(["t", "id"])
    before = weights.copy()
    got = factor_equity_daily_attribution(weights, returns, list(REQUESTED), "v1", "sw2021")
    for key in KEYS:
        pd.testing.assert_frame_equal(got[key], result[key], check_names=False)
    pd.testing.assert_series_equal(weights, before)


def with_holes(fetch, rng):
    """The client's exposures with a tenth of the values missing and a tenth of the rows left out."""
    def fetch_with_holes(*args, **kwargs):
        table = fetch(*args, **kwargs)
        values = table.to_numpy(dtype=float)
        values[rng.random(values.shape) < 0.1] = NAN
        return pd.DataFrame(values, index=table.index, columns=table.columns).iloc[rng.random(len(table)) > 0.1]
    return fetch_with_holes


@pytest.mark.parametrize("seed, holes", [(0, False), (1, False), (2, True)])
def test_random_portfolios_match_pandas(use_market, monkeypatch, seed, holes):
    market = use_market(sample.build(seed=seed, n_stocks=40, start="2023-01-01", end="2023-04-30",
                                     n_hk_stocks=2, n_funds=2, n_bonds=2, n_convertibles=2))
    rng = np.random.default_rng(seed)
    if holes:
        answers = {}
        fetch = with_holes(movarex.get_zantor, rng)
        # Both sides read the same answer.
        monkeypatch.setattr(movarex, "get_zantor", lambda *a, **k: answers.setdefault(k["model"], fetch(*a, **k)))
    stocks = market.table("instruments").query("asset_type == 'stock'")["order_book_id"].to_numpy()
    days = market.exchange_calendar[3:60]
    rows = [(d, s) for d in days for s in rng.choice(stocks, 15, replace=False)]
    index = pd.MultiIndex.from_tuples(rows, names=["date", "order_book_id"])
    weights = pd.Series(rng.uniform(-0.02, 0.1, len(index)), index=index)
    returns = pd.Series(rng.normal(0, 0.02, len(index)), index=index)
    requested = pd.DatetimeIndex(market.exchange_calendar[2:62], name="date")
    for model, mapping in [("v1", "sw2021"), ("v2", "citics2019")]:
        got = factor_equity_daily_attribution(weights, returns, requested, model, mapping)
        want = reference_exposures(weights, returns, requested, model, mapping)
        for key in KEYS:
            pd.testing.assert_frame_equal(got[key], want[key], rtol=1e-10, atol=1e-14)


def test_safe_multiply_lays_weighted_sums_one_row_late():
    index = pd.MultiIndex.from_tuples([(D(d), s) for d in EXCHANGE[:2] for s in "AB"],
                                      names=["date", "order_book_id"])
    exposures = pd.DataFrame({"beta": [1.0, 2.0, 3.0, 4.0]}, index=index)
    weights = pd.Series([0.5, 0.5, 0.25, 0.75], index=index)
    got = _safe_multiply(weights, exposures, pd.DatetimeIndex(EXCHANGE[:4]))
    # Per-date sums 1.5 and 3.75, one row late: the empty first row takes the first sum.
    assert got["beta"].tolist() == [1.5, 3.75, 3.75, 3.75]


def test_module_names():
    assert zantor.STYLE_FACTORS and "comovement" in zantor.COUNTRY_FACTORS
    assert "shift 之后的日期" in factor_equity_daily_attribution.__doc__
