import numpy as np
import pandas as pd
import pytest

from kestrum.const import AssetType
from kestrum.marketdata import (calendar_data, daily_return_data, index_weight_data, industry_data,
                                instruments_data)
from movarex import Market, MarketDateError

D = pd.Timestamp
EXCHANGE = ["2024-01-02", "2024-01-03", "2024-01-05", "2024-01-08"]


@pytest.fixture
def market(use_market):
    return use_market(Market(
        EXCHANGE, EXCHANGE + ["2024-01-06"],
        instruments=pd.DataFrame([
            {"order_book_id": "S1", "type": "CS", "asset_type": AssetType.STOCK, "symbol": "s"},
            {"order_book_id": "IDX", "type": "INDX", "asset_type": AssetType.INDEX, "symbol": "i",
             "index_type": "stock"},
            {"order_book_id": "BIDX", "type": "INDX", "asset_type": AssetType.INDEX, "symbol": "b",
             "index_type": "bond"},
            {"order_book_id": "B1", "type": "Bond", "asset_type": AssetType.BOND, "symbol": "b1"},
        ]),
        returns=pd.DataFrame({"order_book_id": ["S1", "S1", "S2"], "date": ["2024-01-03", "2024-01-05", "2024-01-05"],
                              "return": [0.01, -0.02, 0.03]}),
        index_weights=pd.DataFrame({"index_id": "IDX", "date": ["2024-01-02", "2024-01-02", "2024-01-05"],
                                    "order_book_id": ["S2", "S1", "S1"], "weight": [0.4, 0.6, 1.0]}),
        industries=pd.DataFrame({"standard": "shenwan", "order_book_id": ["S1", "S2", "S1"],
                                 "start_date": ["2020-01-01", "2024-01-03", "2024-01-05"],
                                 "industry": ["银行", "电子", "电子"]}),
        funds=pd.DataFrame({"order_book_id": ["P1"], "type": ["Bond"]}),
        bond_index_valuations=pd.DataFrame({"order_book_id": ["VIDX"], "date": ["2024-01-02"], "price_eod": [100.0]}),
        bond_basic_info=pd.DataFrame({"order_book_id": ["B2"], "symbol": ["b2"]}),
    ))


GETTERS = [daily_return_data.get_equity_daily_returns, daily_return_data.get_future_daily_returns,
           daily_return_data.get_bond_daily_returns, daily_return_data.get_public_fund_daily_returns,
           daily_return_data.get_option_daily_returns, daily_return_data.get_cash_daily_returns,
           daily_return_data.get_daily_returns_live]


@pytest.mark.parametrize("getter", GETTERS)
def test_daily_returns_one_row_per_requested_date_and_one_column_per_known_id(market, getter):
    dates = [D("2024-01-05"), D("2024-01-06"), D("2024-01-03")]  # given order, a non-exchange day
    got = getter(["S2", "NOPE", "B1", "S1"], dates)  # B1 is known without returns, NOPE unknown
    expected = pd.DataFrame([[0.03, np.nan, -0.02], [np.nan] * 3, [np.nan, np.nan, 0.01]],
                            index=pd.DatetimeIndex(dates, name="date"),
                            columns=pd.Index(["S2", "B1", "S1"], name="order_book_id"))
    pd.testing.assert_frame_equal(got, expected)
    unknown_only = getter(["NOPE"], dates)
    assert unknown_only is not None and unknown_only.shape == (3, 0) and unknown_only.columns.name == "order_book_id"


DATE_FORMS = {
    "Timestamps": lambda days: list(days),
    "midnight index": lambda days: days,
    "index of seconds": lambda days: days.as_unit("s"),
    "time-zone-aware index with times": lambda days: (days + pd.Timedelta(hours=9, minutes=30)).tz_localize(
        "Asia/Shanghai"),
    "YYYYMMDD integers": lambda days: [int(d.strftime("%Y%m%d")) for d in days],
}


@pytest.mark.parametrize("form", list(DATE_FORMS))
def test_answers_read_every_date_form_as_midnight_dates(market, form):
    days = pd.DatetimeIndex(["2024-01-05", "2024-01-03", "2024-01-05"], name="asked")
    given = DATE_FORMS[form](days)
    returns = daily_return_data.get_equity_daily_returns(["S1", "S1"], given)
    weights = index_weight_data.get_stock_index_weight("IDX", given)
    membership = industry_data.get_stock_industry(["S1"], given, "shenwan")
    for answer in (returns, weights):  # the resolution of the caller's index is kept
        pd.testing.assert_index_equal(answer.index.as_unit("ns"), days.rename("date"))
    np.testing.assert_array_equal(returns.to_numpy(), [[-0.02, -0.02], [0.01, 0.01], [-0.02, -0.02]])
    np.testing.assert_array_equal(weights.to_numpy(), [[1.0, np.nan], [0.6, 0.4], [1.0, np.nan]])
    assert membership.index.get_level_values("date").as_unit("ns").equals(pd.DatetimeIndex(days.to_numpy()))
    assert list(membership.dtypes.unique()) == [np.int64]
    if isinstance(given, pd.Index):
        assert given.name == DATE_FORMS[form](days).name  # the caller's index is left as it was


def test_daily_returns_without_dates_or_without_a_return_table(market, use_market):
    got = daily_return_data.get_equity_daily_returns(["S1", "B1"], pd.DatetimeIndex([]))
    assert got.shape == (0, 2) and list(got.dtypes) == [np.float64] * 2 and got.index.name == "date"
    use_market(Market(EXCHANGE, funds=pd.DataFrame({"order_book_id": ["P1"], "type": ["Bond"]})))
    got = daily_return_data.get_equity_daily_returns(["P1"], [D("2024-01-03")])
    assert got.shape == (1, 1) and got.isna().all().all() and got.dtypes.iloc[0] == np.float64


def test_live_returns_take_one_identifier(market):
    got = daily_return_data.get_daily_returns_live("S1", [D("2024-01-03")])
    assert list(got.columns) == ["S1"] and got.iloc[0, 0] == 0.01


def test_daily_returns_reject_dates_outside_the_market(market):
    with pytest.raises(MarketDateError, match="2025-01-01"):
        daily_return_data.get_equity_daily_returns(["S1"], [D("2024-01-03"), D("2025-01-01")])


def test_index_weights_rows_in_given_order_with_as_of_weights(market):
    got = index_weight_data.get_stock_index_weight("IDX", [D("2024-01-05"), D("2024-01-02"), D("2024-01-03")])
    assert got.index.name == "date" and got.columns.name == "order_book_id"
    assert list(got.index) == [D("2024-01-05"), D("2024-01-02"), D("2024-01-03")]
    assert list(got.columns) == ["S1", "S2"]
    np.testing.assert_allclose(got.to_numpy(), [[1.0, np.nan], [0.6, 0.4], [0.6, 0.4]])


@pytest.mark.parametrize("getter", [index_weight_data.get_stock_index_weight, index_weight_data.get_bond_index_weight])
def test_index_weights_empty_not_none_without_data(market, getter):
    got = getter("NOPE", [D("2024-01-02")])
    assert got is not None and got.empty and list(got.index) == [D("2024-01-02")]


def test_stock_industry_membership(market):
    got = industry_data.get_stock_industry(["S2", "NOPE", "S1"], pd.DatetimeIndex(["2024-01-02", "2024-01-05"]),
                                           "shenwan")  # the unknown NOPE has no rows
    assert got.index.names == ["date", "order_book_id"] and got.columns.name == "industry"
    expected = [[0, 0], [1, 0], [0, 1], [0, 1]]  # S2 has no industry before 01-03; S1 moves on 01-05
    assert list(got.index) == [(D("2024-01-02"), "S2"), (D("2024-01-02"), "S1"),
                               (D("2024-01-05"), "S2"), (D("2024-01-05"), "S1")]
    assert got[["银行", "电子"]].to_numpy().tolist() == expected
    assert industry_data.get_stock_industry(["S1"], [D("2024-01-02")], "zhongxin") is None
    assert industry_data.get_stock_industry(["NOPE"], [D("2024-01-02")], "shenwan") is None


def test_calendar_layer(market):
    assert calendar_data.get_bank_previous_trading_date("2024-01-08") == D("2024-01-06")
    assert calendar_data.get_exchange_previous_trading_date("2024-01-08") == D("2024-01-05")
    assert calendar_data.is_exchange_trading_date(D("2024-01-05"))
    assert not calendar_data.is_exchange_trading_date(D("2024-01-06"))
    assert list(calendar_data.get_bank_trading_dates("2024-01-04", "2024-01-08")) == [
        D("2024-01-05"), D("2024-01-06"), D("2024-01-08")]


@pytest.mark.parametrize("oid, asset_type, bond, bond_index", [
    ("S1", AssetType.STOCK, False, False),
    ("IDX", AssetType.INDEX, False, False),
    ("BIDX", AssetType.INDEX, False, True),
    ("B1", AssetType.BOND, True, False),
    ("P1", AssetType.PUBLIC_FUND, False, False),
    ("NOPE", None, False, False),
    ("VIDX", None, False, True),  # known only from its valuations
    ("B2", AssetType.BOND, True, False),  # known only from its basic information
])
def test_instrument_kinds(market, oid, asset_type, bond, bond_index):
    assert instruments_data.get_asset_type(oid) == asset_type
    assert instruments_data.maybe_bond(oid) is bond
    assert instruments_data.maybe_bond_index(oid) is bond_index
