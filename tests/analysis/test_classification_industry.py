"""Stock-industry panels and every standard of classify_by_industry."""
import numpy as np
import pandas as pd
import pytest

import movarex
from kestrum.analysis import classification as c
from kestrum.const import AssetType as A, BrinsonStandard as BS
from kestrum.exceptions import MissingData
from kestrum.marketdata import industry_data

import pandas_reference
from _holdings import dates, holdings

FRI, SAT, MON, TUE = "2024-01-05", "2024-01-06", "2024-01-08", "2024-01-09"
CASH = A.chinese(A.CASH)


@pytest.fixture
def market(use_market):
    exchange = pd.bdate_range("2024-01-02", "2024-01-31")
    bank = exchange.union(pd.DatetimeIndex([SAT]))       # a bank-only working Saturday
    industries = pd.DataFrame([
        (standard, stock, start, industry)
        for standard in BS.members()[:4]
        for stock, start, industry in [("s1", "2020-01-01", "银行"), ("s2", "2020-01-01", "电子"),
                                       ("s3", "2020-01-01", "银行"), ("s3", TUE, "电子"),
                                       ("s4", "2020-01-01", "其他")]
    ], columns=["standard", "order_book_id", "start_date", "industry"])
    instruments = pd.DataFrame({"order_book_id": ["s1", "s2", "s3", "s4", "IF2401"],
                                "type": ["CS", "CS", "CS", "CS", "Future"],
                                "asset_type": [A.STOCK] * 4 + [A.FUTURES], "symbol": "x",
                                "product": [None] * 4 + ["Index"],
                                "industry_name": ["金融业", "制造业", "金融业", "制造业", "股指"]})
    bonds = pd.DataFrame({"order_book_id": ["b1"], "sector1": ["金融"], "sector2": ["银行"]})
    return use_market(movarex.Market(exchange, bank, industries=industries, instruments=instruments,
                                     bond_basic_info=bonds))


def columns(table):
    return list(table.columns)


def test_stocks_only_give_exactly_the_membership_columns(market):
    w, r = holdings([(MON, "s1", A.STOCK, 0.3, 0.01), (MON, "s2", A.STOCK, 0.5, 0.02),
                     (TUE, "s3", A.STOCK, 0.4, 0.03), (TUE, "s1", A.STOCK, 0.2, np.nan)])
    concerned = dates(TUE, MON, name="day")
    weights, returns = c.classify_by_industry(w, r, concerned, BS.SHENWAN)
    assert columns(weights) == ["银行", "电子", "其他"] and weights.columns.name == "industry"
    assert list(weights.index) == sorted(concerned) and weights.index.name == "day"
    np.testing.assert_allclose(weights.to_numpy(), [[0.3, 0.5, 0], [0.2, 0.4, 0]])
    # s3 moved to 电子 on TUE; s1's missing return still weighs in 银行.
    np.testing.assert_allclose(returns.to_numpy(), [[0.01, 0.02, 0], [0, 0.03, 0]], atol=1e-17)


@pytest.mark.parametrize("rows, expected_columns, expected_weights, expected_returns", [
    # stocks and cash only: cash, then a "其他" of zeros
    ([(MON, "s1", A.STOCK, 0.6, 0.01), (MON, "c", A.CASH, 0.4, 0.001)],
     ["银行", "电子", "其他", CASH], [0.6, 0, 0, 0.4], [0.01, 0, 0, 0.001]),
    # bonds only: "其他" alone (besides an empty stock part)
    ([(MON, "b1", A.BOND, 0.7, 0.02), (MON, "b2", A.BOND, 0.1, 0.04)],
     ["其他"], [0.8], [0.02 * 7 / 8 + 0.04 / 8]),
    # cash without returns: no cash column and no trace in "其他"
    ([(MON, "b1", A.BOND, 0.5, 0.02), (MON, "c", A.CASH, 0.5, None)], ["其他"], [0.5], [0.02]),
    # stocks without returns: no industry columns, the rest still classified
    ([(MON, "s1", A.STOCK, 0.5, None), (MON, "c", A.CASH, 0.2, 0.001), (MON, "b1", A.BOND, 0.3, 0.02)],
     [CASH, "其他"], [0.2, 0.3], [0.001, 0.02]),
])
def test_cash_and_other_assets(market, rows, expected_columns, expected_weights, expected_returns):
    w, r = holdings(rows)
    weights, returns = c.classify_by_industry(w, r, dates(MON), BS.SHENWAN_SECOND)
    assert columns(weights) == expected_columns
    np.testing.assert_allclose(weights.iloc[0], expected_weights, rtol=1e-14)
    np.testing.assert_allclose(returns.iloc[0], expected_returns, rtol=1e-14)
    assert weights.dtypes.eq(np.float64).all()


def test_empty_stock_part_is_float_without_industry_axis(market):
    w, r = holdings([(MON, "b1", A.BOND, 0.5, 0.02)])
    weights, _ = c.classify_by_industry(w, r, dates(MON, TUE), BS.ZHONGXIN)
    assert columns(weights) == ["其他"] and weights.columns.name is None
    weights, _ = c.classify_by_industry(w.iloc[:0], r.iloc[:0], dates(MON, TUE), BS.ZHONGXIN)
    assert weights.shape == (2, 0)


def test_membership_other_merges_with_other_assets(market):
    # s4 is a member of the standard's own "其他".
    w, r = holdings([(MON, "s4", A.STOCK, 0.2, 0.01), (MON, "b1", A.BOND, 0.2, 0.03),
                     (TUE, "s4", A.STOCK, 0.3, 0.02), (TUE, "c", A.CASH, 0.1, 0.0),
                     ("2024-01-10", "b1", A.BOND, 0.5, 0.01)])
    weights, returns = c.classify_by_industry(w, r, dates(MON, TUE, "2024-01-10"), BS.SHENWAN)
    assert columns(weights) == ["银行", "电子", "其他", CASH]
    np.testing.assert_allclose(weights["其他"], [0.4, 0.3, 0.5])
    np.testing.assert_allclose(returns["其他"], [0.02, 0.02, 0.01], rtol=1e-14)


@pytest.mark.parametrize("how", ["dropped", "missing"])
def test_memberships_are_forward_filled_per_stock(market, monkeypatch, how):
    real = industry_data.get_stock_industry

    def patchy(stocks, requested, standard):
        table = real(stocks, requested, standard).astype(float)
        holes = [(pd.Timestamp(TUE), "s1"), (pd.Timestamp(MON), "s2")]  # s2 is unknown before TUE
        if how == "dropped":
            return table.drop(holes)
        table.loc[holes] = np.nan
        return table

    monkeypatch.setattr(industry_data, "get_stock_industry", patchy)
    w, r = holdings([(MON, "s1", A.STOCK, 0.3, 0.01), (MON, "s2", A.STOCK, 0.5, 0.02),
                     (TUE, "s1", A.STOCK, 0.2, 0.01), (TUE, "s2", A.STOCK, 0.4, 0.03)])
    weights, returns = c.classify_by_industry(w, r, dates(MON, TUE), BS.SHENWAN)
    np.testing.assert_allclose(weights[["银行", "电子"]].to_numpy(), [[0.3, 0.0], [0.2, 0.4]])
    np.testing.assert_allclose(returns[["银行", "电子"]].to_numpy(), [[0.01, 0.0], [0.01, 0.03]])


def test_first_date_off_the_exchange_takes_each_stocks_own_previous_membership(market, monkeypatch):
    real = industry_data.get_stock_industry
    requests = []

    def shuffled(stocks, requested, standard):
        requests.append((list(stocks), list(requested), standard))
        table = real(stocks, requested, standard)
        # The previous exchange day lists its stocks in another order and lacks s3.
        first = table.loc[[pd.Timestamp(FRI)]].iloc[::-1].drop((pd.Timestamp(FRI), "s3"))
        rest = table.drop(pd.Timestamp(FRI), level="date")
        return pd.concat([first, rest])

    monkeypatch.setattr(industry_data, "get_stock_industry", shuffled)
    w, r = holdings([(SAT, "s1", A.STOCK, 0.1, 0.01), (SAT, "s2", A.STOCK, 0.2, 0.02),
                     (SAT, "s3", A.STOCK, 0.4, 0.04), (MON, "s3", A.STOCK, 0.3, 0.03),
                     (TUE, "s3", A.STOCK, 0.5, 0.05)])
    weights, returns = c.classify_by_industry(w, r, dates(SAT, MON, TUE), BS.ZHONGXIN_SECOND)
    assert requests == [(["s1", "s2", "s3"], list(pd.to_datetime([FRI, SAT, MON, TUE])), BS.ZHONGXIN_SECOND)]
    # s3 has no membership on FRI: no industry on SAT; later dates use its own rows.
    np.testing.assert_allclose(weights[["银行", "电子"]].to_numpy(), [[0.1, 0.2], [0.3, 0.0], [0.0, 0.5]])
    np.testing.assert_allclose(returns[["银行", "电子"]].to_numpy(), [[0.01, 0.02], [0.03, 0], [0, 0.05]])


def test_missing_industry_data(market, monkeypatch):
    monkeypatch.setattr(industry_data, "get_stock_industry", lambda *args: None)
    w, r = holdings([(MON, "s2", A.STOCK, 0.3, 0.01), (MON, "s1", A.STOCK, 0.3, 0.01)])
    concerned = dates(MON, TUE)
    with pytest.raises(MissingData) as raised:
        c.classify_by_industry(w, r, concerned, BS.SHENWAN)
    assert raised.value.label == "行业分类" and raised.value.identifiers == ["s2", "s1"]
    assert raised.value.dates.equals(concerned)


@pytest.mark.parametrize("standard", BS.members())
def test_every_standard_keeps_the_totals(market, standard):
    w, r = holdings([
        (MON, "s1", A.STOCK, 0.2, 0.01), (MON, "s2", A.STOCK, 0.1, -0.02), (MON, "b1", A.BOND, 0.3, 0.004),
        (MON, "IF2401", A.FUTURES, 0.1, 0.03), (MON, "c", A.CASH, 0.3, 0.0001),
        (TUE, "s3", A.STOCK, 0.5, 0.02), (TUE, "c", A.CASH, 0.5, 0.0001),
    ])
    concerned = dates(TUE, "2024-01-10", MON)
    weights, returns = c.classify_by_industry(w, r, concerned, standard)
    assert weights.index.equals(returns.index) and weights.columns.equals(returns.columns)
    assert not weights.isna().any().any() and not returns.isna().any().any()
    expected_rows = concerned if standard == BS.TRANSACTION_TYPE else concerned.sort_values()
    assert weights.index.equals(expected_rows)
    totals = w.groupby(level="date").sum().reindex(weights.index, fill_value=0.0)
    weighted = (w * r).groupby(level="date").sum().reindex(weights.index, fill_value=0.0)
    np.testing.assert_allclose(weights.sum(axis=1), totals, atol=1e-15)
    np.testing.assert_allclose((weights * returns).sum(axis=1), weighted, atol=1e-15)


@pytest.mark.parametrize("first", [SAT, MON], ids=["first date off the exchange", "exchange dates"])
@pytest.mark.parametrize("standard", BS.members()[:4])
def test_stock_standards_match_the_classification_written_in_pandas(market, standard, first):
    w, r = holdings([
        (first, "s1", A.STOCK, 0.2, 0.01), (first, "s3", A.STOCK, 0.1, -0.02), (first, "b1", A.BOND, 0.3, 0.004),
        (first, "c", A.CASH, 0.4, 0.0001), (TUE, "s3", A.STOCK, 0.5, 0.02), (TUE, "s4", A.STOCK, 0.1, 0.01),
        (TUE, "IF2401", A.FUTURES, 0.1, 0.03), (TUE, "c", A.CASH, 0.3, 0.0001), ("2024-01-10", "s2", A.STOCK, 1, 0),
    ])
    concerned = dates(first, TUE, "2024-01-10")
    for got, want in zip(c.classify_by_industry(w, r, concerned, standard),
                         pandas_reference.stock_industry(w, r, concerned, standard)):
        pd.testing.assert_frame_equal(got, want, check_names=False, check_column_type=False, atol=1e-15)


def test_the_dispatchers_steps_are_module_functions(market):
    from functools import partial

    w, r = holdings([(MON, "s1", A.STOCK, 0.2, 0.01), (MON, "b1", A.BOND, 0.3, 0.004),
                     (MON, "IF2401", A.FUTURES, 0.2, 0.03), (TUE, "c", A.CASH, 0.3, 0.0001)])
    concerned = dates(MON, TUE)
    steps = {
        BS.ZHONGXIN: lambda: c._stock_industry(w, r, concerned, BS.ZHONGXIN),
        BS.ASSET_CLASS: lambda: c._asset_class_industry(w, r, concerned),
        BS.BOND_SECTOR2: lambda: c._industry_from_instruments(w, r, concerned, A.BOND,
                                                              partial(c.get_bond_sector, level=2)),
        BS.FUTURES_VARIETIES: lambda: c._industry_from_instruments(w, r, concerned, A.FUTURES,
                                                                   c.get_industry_for_futures),
    }
    for standard, step in steps.items():
        for got, expected in zip(step(), c.classify_by_industry(w, r, concerned, standard)):
            pd.testing.assert_frame_equal(got, expected)
    with pytest.raises(TypeError, match="standard"):
        c._stock_industry(w, r, concerned, None)
    assert [c._get_industry_for_nation(i) for i in ("s1", "IF2401", "unknown")] == ["金融业", "其他", "其他"]
    assert [c._get_industry_for_futures(i) for i in ("IF2401", "s1", "unknown")] == ["股指", "其他", "其他"]
